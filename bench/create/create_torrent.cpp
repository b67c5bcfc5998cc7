// create_torrent [--piece-size BYTES] [--tracker URL]... [--comment TEXT] [--web-seed HOST:PORT]...
//                MEDIA OUT [MEDIA OUT]...
// Runs one TorrentCreatorThread per pair, one after another as the catalogue does, and
// exits 0 only when all succeeded. An empty --tracker "" separates tracker tiers.
#include "publish/TorrentCreatorThread.h"
#include "util/Utf8Locale.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Exits 2 for a wrong command line, before any file is created, and 1 at the first pair that
// fails: the pairs before it keep their .torrent files, those after it are not tried.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Media names beyond ASCII reach the torrent library in the character type's encoding.
    useUtf8CharacterType();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Creates the .torrent of one media file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("MEDIA"), QStringLiteral("A media file."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("Its .torrent to write."),
                                 QStringLiteral("MEDIA OUT [MEDIA OUT]..."));
    const QCommandLineOption pieceSize(QStringLiteral("piece-size"),
                                       QStringLiteral("Bytes per piece; 0 takes the rule on the file size."),
                                       QStringLiteral("BYTES"), QStringLiteral("0"));
    const QCommandLineOption tracker(QStringLiteral("tracker"),
                                     QStringLiteral("An announce URL; an empty one starts the next tier."),
                                     QStringLiteral("URL"));
    const QCommandLineOption comment(QStringLiteral("comment"), QStringLiteral("The comment."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption webSeed(QStringLiteral("web-seed"),
                                     QStringLiteral("An HTTP server named as web seed; repeated, in order."),
                                     QStringLiteral("HOST:PORT"));
    parser.addOptions({pieceSize, tracker, comment, webSeed});
    // Ends the process itself for --help and for an unknown option, so the code below sees
    // well-formed options only.
    parser.process(app);

    // An omitted --piece-size parses as its default "0" and passes; a value such as "1M" leaves
    // numeric false and leads to the usage text.
    bool numeric = false;
    const int bytes = parser.value(pieceSize).toInt(&numeric);
    const QStringList paths = parser.positionalArguments();
    // Paths are taken two by two, so an odd count means a MEDIA without its OUT: three paths are
    // refused as a whole.
    if (paths.isEmpty() || paths.size() % 2 != 0 || !numeric) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

    for (qsizetype i = 0; i < paths.size(); i += 2) {
        // A new thread object for each pair, so that succeeded() below speaks of this pair alone.
        TorrentCreatorThread creator;
        creator.setWebSeedAddresses(parser.values(webSeed));
        // Connected before the start so that a short creation cannot finish unnoticed. The signal
        // comes from the worker thread and app lives in this one, so quit is queued and takes
        // effect inside exec(), even when the thread ends before exec() is entered.
        QObject::connect(&creator, &QThread::finished, &app, &QCoreApplication::quit);
        creator.startCreation(paths.at(i), paths.at(i + 1), parser.values(tracker), {}, parser.value(comment), false,
                              bytes);
        app.exec();
        if (!creator.succeeded())
            return 1;
    }
    return 0;
}
