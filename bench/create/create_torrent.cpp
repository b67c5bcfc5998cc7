// create_torrent MEDIA OUT [--piece-size BYTES] [--tracker URL]... [--comment TEXT]
// Runs one TorrentCreatorThread and exits 0 only when it succeeded. An empty
// --tracker "" separates tracker tiers.
#include "publish/TorrentCreatorThread.h"
#include "util/Utf8Locale.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Media names beyond ASCII reach the torrent library in the character type's encoding.
    useUtf8CharacterType();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Creates the .torrent of one media file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("MEDIA"), QStringLiteral("The media file."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The .torrent to write."));
    const QCommandLineOption pieceSize(QStringLiteral("piece-size"),
                                       QStringLiteral("Bytes per piece; 0 lets the library choose."),
                                       QStringLiteral("BYTES"), QStringLiteral("0"));
    const QCommandLineOption tracker(QStringLiteral("tracker"),
                                     QStringLiteral("An announce URL; an empty one starts the next tier."),
                                     QStringLiteral("URL"));
    const QCommandLineOption comment(QStringLiteral("comment"), QStringLiteral("The comment."),
                                     QStringLiteral("TEXT"));
    parser.addOptions({pieceSize, tracker, comment});
    parser.process(app);

    bool numeric = false;
    const int bytes = parser.value(pieceSize).toInt(&numeric);
    if (parser.positionalArguments().size() != 2 || !numeric) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

    TorrentCreatorThread creator;
    QObject::connect(&creator, &QThread::finished, &app, &QCoreApplication::quit);
    creator.startCreation(parser.positionalArguments().at(0), parser.positionalArguments().at(1),
                          parser.values(tracker), {}, parser.value(comment), false, bytes);
    app.exec();
    return creator.succeeded() ? 0 : 1;
}
