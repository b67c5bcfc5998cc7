// publish_bench: drives the real catalogue, engine and HTTP server in a program folder.
//
//   publish_bench publish PROGRAM MEDIA PIECE_KIB
//     Publishes the folder MEDIA with a fresh program folder PROGRAM and prints the seconds
//     from publicDir until the last file is "Publiced" and the number of files published.
//   publish_bench make-load PROGRAM N [TRACKER_URL]
//     Writes N small media files (PROGRAM/media), their .torrent files under the names the
//     catalogue gives them (announcing to TRACKER_URL when given), and a model.state that
//     lists them as one public directory; also PROGRAM/pairs.txt (each .torrent and its
//     media file, tab-separated, one pair a line) and PROGRAM/hashes.txt (the info-hashes in
//     lower-case hexadecimal, one a line).
//   publish_bench load PROGRAM N
//     Starts the engine and the HTTP server, builds the catalogue (which loads model.state
//     400 ms later) and prints, on one line: seconds from the catalogue's construction until
//     the last file was announced (torrentPubliced), until the last file answered over HTTP,
//     the seconds of the load itself, the longest gap between two event-loop iterations
//     during the load in ms, the resident bytes the load added per file, and the count.
#include "../engine/BenchFixtures.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/CatalogueStateFile.h"
#include "publish/PublicationCatalogue.h"
#include "publish/TorrentFolder.h"
#include "util/InfoHash.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

void hermetic(lt::settings_pack &pack)
{
    bench::offline(pack);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

void writeConfig(const QString &program, int pieceKiB, int httpPort)
{
    QSettings config(program + QStringLiteral("/config.ini"), QSettings::IniFormat);
    config.setValue(QStringLiteral("MovieExts"), QStringList{QStringLiteral("mkv"), QStringLiteral("mp4")});
    config.setValue(QStringLiteral("downloadDir"), program + QStringLiteral("/downloads"));
    config.setValue(QStringLiteral("PieceSize"), pieceKiB);
    config.setValue(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("httpport"), httpPort);
    config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    config.sync();
}

// Seconds from publicDir until the queue is empty, with every file announced.
int publish(const QString &program, const QString &media, int pieceKiB)
{
    QDir(program).removeRecursively();
    QDir().mkpath(program);
    setProgramFolder(program);
    writeConfig(program, pieceKiB, 8000);
    auto settings = std::make_unique<ApplicationSettings>();
    auto engine = std::make_unique<TorrentManager>(*settings, hermetic);
    const int port = freePort();
    engine->startSession({port, port});
    int published = 0;
    double elapsed = 0;
    {
        PublicationCatalogue catalogue(*engine, *settings);
        catalogue.loadState();
        QObject::connect(&catalogue, &PublicationCatalogue::torrentPubliced, [&] { ++published; });
        const double start = bench::seconds();
        catalogue.publicDir(media);
        const int files = catalogue.fileCount();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (catalogue.waitingFileCount() == 0)
                QCoreApplication::quit();
        });
        poll.start(1);
        if (files > 0)
            QCoreApplication::exec();
        elapsed = bench::seconds() - start;
    }
    std::printf("%.4f %d\n", elapsed, published);
    engine.reset();
    settings.reset();
    return 0;
}

int makeLoad(const QString &program, int count, const QString &tracker)
{
    QDir(program).removeRecursively();
    const QString media = program + QStringLiteral("/media");
    QDir().mkpath(media);
    QDir().mkpath(program + QStringLiteral("/metadata"));
    setProgramFolder(program);
    QDir().mkpath(TorrentFolder::torrentsDirPath());
    const QString key = PublicationCatalogue::dirKey(media);
    QStringList files;
    std::ofstream pairs((program + QStringLiteral("/pairs.txt")).toStdString());
    std::ofstream hashes((program + QStringLiteral("/hashes.txt")).toStdString());
    for (int i = 0; i < count; ++i) {
        const QString path = media + QStringLiteral("/m%1.mkv").arg(i, 5, 10, QLatin1Char('0'));
        QByteArray content(4096 + 123, char(i));
        std::memcpy(content.data(), &i, sizeof i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return 1;
        file.close();
        lt::file_storage storage;
        lt::add_files(storage, path.toStdString());
        lt::create_torrent creator(storage, 16384, lt::create_torrent::v1_only);
        if (!tracker.isEmpty())
            creator.add_tracker(tracker.toStdString());
        lt::error_code ec;
        lt::set_piece_hashes(creator, media.toStdString(), ec);
        if (ec)
            return 1;
        const std::string torrent = TorrentFolder::torrentFilePath(key, path).toStdString();
        std::vector<char> encoded;
        lt::bencode(std::back_inserter(encoded), creator.generate());
        std::ofstream(torrent, std::ios::binary).write(encoded.data(), std::streamsize(encoded.size()));
        const lt::sha1_hash hash = lt::torrent_info(encoded, lt::from_span).info_hashes().v1;
        pairs << torrent << '\t' << path.toStdString() << '\n';
        hashes << hashToText(hash).toLower().toStdString() << '\n';
        files.append(path);
    }
    if (!pairs || !hashes)
        return 1;
    const bool written = CatalogueStateFile(program + QStringLiteral("/metadata/model.state"))
                             .write({{key, media, {}, files}});
    return written ? 0 : 1;
}

// One GET of the file by its info-hash; true on a 200 answer.
bool answersOverHttp(int port, const QString &hash)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("GET /" + hash.toLatin1() + "/m.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 200");
}

int load(const QString &program, int count)
{
    setProgramFolder(program);
    const int httpPort = freePort();
    writeConfig(program, 0, httpPort);
    auto settings = std::make_unique<ApplicationSettings>();
    auto engine = std::make_unique<TorrentManager>(*settings, hermetic);
    const int port = freePort();
    engine->startSession({port, port});
    TcpServerThread server;
    server.start(QByteArray::number(httpPort));
    while (!server.isRunning())
        QThread::msleep(1);

    const std::int64_t residentBefore = bench::residentBytes();
    const double constructed = bench::seconds();
    double lastAnnounced = 0;
    double firstAnnounced = 0;
    QString lastHash;
    int announced = 0;
    {
        PublicationCatalogue catalogue(*engine, *settings);
        // As the window starts it.
        QTimer::singleShot(400, &catalogue, &PublicationCatalogue::loadState);
        QObject::connect(&catalogue, &PublicationCatalogue::torrentPubliced,
                         [&](const QString &number, const QString &torrent, const QString &movie,
                             const FileIdentity &identity) {
                             server.addPublishedFile(hashFromText(number), torrent, movie, identity);
                             if (++announced == 1)
                                 firstAnnounced = bench::seconds();
                             lastAnnounced = bench::seconds();
                             lastHash = number;
                         });
        // The longest wait between two turns of the event loop while the load runs.
        double previousTurn = 0;
        double longestGap = 0;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const double now = bench::seconds();
            if (previousTurn > 0)
                longestGap = std::max(longestGap, now - previousTurn);
            previousTurn = now;
            if (announced >= count)
                QCoreApplication::quit();
        });
        turns.start();
        QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        turns.stop();

        const std::int64_t residentAfter = bench::residentBytes();
        double answered = 0;
        while (!lastHash.isEmpty() && bench::seconds() - lastAnnounced < 10) {
            if (answersOverHttp(httpPort, lastHash)) {
                answered = bench::seconds();
                break;
            }
            QThread::msleep(1);
        }
        std::printf("%.4f %.4f %.4f %.1f %lld %d\n", lastAnnounced - constructed, answered - constructed,
                    lastAnnounced - firstAnnounced, longestGap * 1000,
                    static_cast<long long>((residentAfter - residentBefore) / std::max(count, 1)), announced);
        std::fflush(stdout);
    }
    server.stop();
    engine->stopSession();
    engine.reset();
    settings.reset();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    useUtf8CharacterType();
    const QStringList args = application.arguments();
    if (args.size() >= 5 && args.at(1) == QLatin1String("publish"))
        return publish(args.at(2), args.at(3), args.at(4).toInt());
    if (args.size() >= 4 && args.at(1) == QLatin1String("make-load"))
        return makeLoad(args.at(2), args.at(3).toInt(), args.value(4));
    if (args.size() >= 4 && args.at(1) == QLatin1String("load"))
        return load(args.at(2), args.at(3).toInt());
    std::fprintf(stderr, "usage: publish_bench publish PROGRAM MEDIA PIECE_KIB | make-load PROGRAM N [TRACKER_URL] | load PROGRAM N\n");
    return 64;
}
