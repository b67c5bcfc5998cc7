// soak_setup: prepares a program folder for the real program in the scale and soak benchmarks.
//
//   soak_setup config PROGRAM HTTP_PORT BT_PORT AUTO_PUBLISH_SECONDS WEB_SEED [TRACKER_URL]
//     Writes PROGRAM/config.ini: loopback addresses, the ports, media suffixes mkv and mp4,
//     the watching delay, whether created torrents carry the web seed, and a cached
//     configuration document whose tracker list is TRACKER_URL (none when absent).
//   soak_setup state PROGRAM DIR...
//     Writes PROGRAM/metadata/model.state listing each DIR with the media files in it now;
//     files without a .torrent are hashed by the program when it starts.
#include "publish/CatalogueStateFile.h"
#include "publish/PublicationCatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>

namespace {

const QStringList mediaSuffixes{QStringLiteral("mkv"), QStringLiteral("mp4")};

int writeConfig(const QStringList &args)
{
    const QString program = args.at(2);
    QDir().mkpath(program);
    QSettings config(program + QStringLiteral("/config.ini"), QSettings::IniFormat);
    config.setValue(QStringLiteral("MovieExts"), mediaSuffixes);
    config.setValue(QStringLiteral("downloadDir"), program + QStringLiteral("/downloads"));
    config.setValue(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("useWhat"), 0);
    config.setValue(QStringLiteral("httpport"), args.at(3).toInt());
    config.setValue(QStringLiteral("port"), args.at(4).toInt());
    config.setValue(QStringLiteral("AutoPublishSeconds"), args.at(5).toInt());
    config.setValue(QStringLiteral("WebSeedInTorrents"), args.at(6) == QLatin1String("true"));
    config.setValue(QStringLiteral("xmlConfigUrl"), QString());
    if (args.size() > 7) {
        const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content><trackerlist>"
                                    + args.at(7).toHtmlEscaped().toUtf8()
                                    + "</trackerlist><appupdate version=\"\"></appupdate></content>\n";
        config.setValue(QStringLiteral("xmlCache"), qCompress(document));
    }
    config.sync();
    return config.status() == QSettings::NoError ? 0 : 1;
}

int writeState(const QStringList &args)
{
    const QString program = args.at(2);
    QDir().mkpath(program + QStringLiteral("/metadata"));
    QList<CatalogueStateFile::Record> records;
    for (const QString &dir : args.mid(3)) {
        const QString path = QDir(dir).absolutePath();
        QStringList files;
        const QStringList names = QDir(path).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names) {
            if (mediaSuffixes.contains(QFileInfo(name).suffix().toLower()))
                files.append(path + QLatin1Char('/') + name);
        }
        records.append({PublicationCatalogue::dirKey(path), path, {}, files});
    }
    return CatalogueStateFile(program + QStringLiteral("/metadata/model.state")).write(records) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() >= 7 && args.at(1) == QLatin1String("config"))
        return writeConfig(args);
    if (args.size() >= 4 && args.at(1) == QLatin1String("state"))
        return writeState(args);
    std::fprintf(stderr, "usage: soak_setup config PROGRAM HTTP_PORT BT_PORT AUTO_PUBLISH_SECONDS WEB_SEED [TRACKER_URL]\n"
                         "       soak_setup state PROGRAM DIR...\n");
    return 64;
}
