#include "BencodeValue.h"
#include "OpenTracker.h"
#include "ProgramSandbox.h"
#include "TorrentClients.h"
#include "TorrentFiles.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr int kStartMs = 60000;
constexpr int kHashMs = 180000;
constexpr int kClientMs = 240000;
// Slow enough that every web seed gets its share, and that a server can be killed halfway.
constexpr int kClientBytesPerSecond = 4 * 1000 * 1000;
// transmission's download rate, kB/s: all three seeders have their turn before it is done.
constexpr int kTransmissionKilobytesPerSecond = 2000;

// The two files every server publishes, and the piece length the program's rule gives their
// sizes.
struct MediaFile
{
    QString name;
    qint64 size = 0;
    qint64 pieceLength = 0;
    quint32 seed = 0;
    QByteArray infoHash; // 20 bytes, worked out here from the bytes alone
};

// A server of the three: its program folder, where its copies of the files lie, its ports.
struct Server
{
    QString folder;
    QString media;
    int httpPort = 0;
    ProgramProcess *run = nullptr;

    // Each on an address of its own (all of 127.0.0.0/8 is loopback): clients open one
    // connection per host, as they would to three machines.
    QString host;

    QString address() const { return QStringLiteral("%1:%2").arg(host).arg(httpPort); }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The info-hash of a single-file torrent of the file, made here from its bytes: the info
// dictionary of a version 1 torrent in canonical bencode, and its SHA-1.
QByteArray infoHashOfFile(const QString &path, const QString &name, qint64 pieceLength)
{
    const QByteArray pieces = pieceHashesOf(path, pieceLength);
    const QByteArray utf8 = name.toUtf8();
    const QByteArray info = "d6:lengthi" + QByteArray::number(QFileInfo(path).size()) + "e4:name"
                            + QByteArray::number(utf8.size()) + ':' + utf8 + "12:piece lengthi"
                            + QByteArray::number(pieceLength) + "e6:pieces" + QByteArray::number(pieces.size()) + ':'
                            + pieces + 'e';
    return QCryptographicHash::hash(info, QCryptographicHash::Sha1);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain libtorrent session in the test's process that downloads one .torrent from its web
// seeds: no distributed tracker, local discovery or port mapping, and no tracker in the
// .torrent it is given.
class LibtorrentClient
{
public:
    LibtorrentClient()
    {
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_int(lt::settings_pack::download_rate_limit, kClientBytesPerSecond);
        pack.set_int(lt::settings_pack::alert_mask, 0);
        session = std::make_unique<lt::session>(pack);
    }

    bool start(const QByteArray &torrent, const QString &folder)
    {
        lt::error_code ec;
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent.constData(), torrent.size()), ec,
                                                       lt::from_span);
        if (ec)
            return false;
        QDir().mkpath(folder);
        params.save_path = folder.toStdString();
        handle = session->add_torrent(std::move(params), ec);
        return !ec;
    }
    // Every piece is there and passed its check.
    bool isComplete() const { return handle.status().is_seeding; }

private:
    std::unique_ptr<lt::session> session;
    lt::torrent_handle handle;
};

} // namespace

// Three mirrored servers, each the real program with a program folder and ports of its own,
// publish copies of the same two files from folders of their own. Their .torrent files are
// the same torrent with three web seeds, so a client given any one of them gets the file
// from all three, and from the other two when one of them goes; through one shared tracker
// BitTorrent peers find all three as seeders.
class TestMirrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyServerMakesTheSameTorrents();
    void clientsDownloadFromEveryServer_data();
    void clientsDownloadFromEveryServer();
    void downloadOutlivesAKilledServer_data();
    void downloadOutlivesAKilledServer();
    void transmissionDownloadsFromTheThreeSeeders();

private:
    // Starts the server's program and waits until it serves both files.
    void startServer(Server &server);
    // The figure of the server's --status.
    qint64 statusFigure(const Server &server, const QString &name);
    QList<qint64> httpBytesSent();
    // The .torrent of a file in the server's torrents folder.
    QString torrentOf(const Server &server, const MediaFile &file) const;
    // A client downloads file with only its .torrent of the first server (no tracker):
    // aria2c or libtorrent, in the folder; the server at killed (when not -1) is killed once
    // it has served some of it.
    void download(const QString &client, const MediaFile &file, const QString &folder, int killed = -1);
    void verifyDownloaded(const MediaFile &file, const QString &folder);

    std::unique_ptr<ProgramSandbox> sandbox;
    OpenTracker tracker;
    QList<MediaFile> files;
    QList<Server> servers;
};

void TestMirrors::initTestCase()
{
    const QString missing = ExternalTool::missing(
        {QStringLiteral("aria2c"), QStringLiteral("transmission-cli"), QStringLiteral("opentracker")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());

    // 24 MB takes 64 KiB pieces by the rule, 9 MB 32 KiB pieces.
    files = {{QStringLiteral("Big Film.mkv"), 24000000, 64 * 1024, 11, {}},
             {QStringLiteral("short.mp4"), 9000000, 32 * 1024, 12, {}}};
    // The same bytes under other folders on each server, one with a blank, one nested.
    const QStringList mediaFolders{sandbox->path(QStringLiteral("media one/films")),
                                   sandbox->path(QStringLiteral("srv2/library/new")),
                                   sandbox->path(QStringLiteral("third"))};
    for (const QString &folder : mediaFolders)
        QVERIFY(QDir().mkpath(folder));
    for (MediaFile &file : files) {
        const QString first = mediaFolders.first() + QLatin1Char('/') + file.name;
        QVERIFY(!writeMediaFile(mediaFolders.first(), file.name, file.size, file.seed).isEmpty());
        for (const QString &folder : mediaFolders.mid(1))
            QVERIFY(QFile::copy(first, folder + QLatin1Char('/') + file.name));
        file.infoHash = infoHashOfFile(first, file.name, file.pieceLength);
    }

    QList<QByteArray> hashes;
    for (const MediaFile &file : std::as_const(files))
        hashes.append(file.infoHash);
    QVERIFY(tracker.start(hashes));

    for (const QString &media : mediaFolders) {
        Server server;
        server.media = media;
        server.host = QStringLiteral("127.0.0.%1").arg(servers.size() + 1);
        server.folder = sandbox->makeProgramFolder({{QStringLiteral("HttpAddress"), server.host}});
        QVERIFY(!server.folder.isEmpty());
        server.httpPort = ProgramSandbox::setting(server.folder, QStringLiteral("httpport")).toInt();
        servers.append(server);
    }
    for (Server &server : servers) {
        // Each mirror lists the others; all share the tracker and the shipped MovieExts and
        // PieceSize.
        QStringList mirrors;
        for (const Server &other : std::as_const(servers)) {
            if (other.folder != server.folder)
                mirrors.append(other.address());
        }
        QVERIFY(ProgramSandbox::writeSettings(server.folder, {{QStringLiteral("WebSeedMirrors"), mirrors}}));
        QVERIFY(ProgramSandbox::writeXmlCache(server.folder, ProgramSandbox::configurationDocument({tracker.announceUrl()})));
        const QStringList suffixes = ProgramSandbox::setting(server.folder, QStringLiteral("MovieExts")).toStringList();
        QCOMPARE(ProgramSandbox::setting(server.folder, QStringLiteral("PieceSize")).toInt(), 0);
        QVERIFY(ProgramSandbox::writeCatalogue(server.folder, {ProgramSandbox::scanForCatalogue(server.media, suffixes)}));
        startServer(server);
    }
}

void TestMirrors::cleanupTestCase()
{
    for (Server &server : servers) {
        if (server.run && server.run->isRunning())
            QVERIFY2(server.run->terminate(kStartMs), server.run->tail().constData());
    }
    tracker.stop();
}

void TestMirrors::startServer(Server &server)
{
    server.run = sandbox->start(server.folder, {QStringLiteral("--headless")});
    QVERIFY2(sandbox->waitUntilServing(server.run, kStartMs), server.run->tail().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(statusFigure(server, QStringLiteral("published files")) == files.size(),
                              server.run->tail().constData(), kHashMs);
}

qint64 TestMirrors::statusFigure(const Server &server, const QString &name)
{
    const ProgramSandbox::Launch status = sandbox->launch(server.folder, {QStringLiteral("--status")});
    for (const QByteArray &line : status.output.split('\n')) {
        if (line.startsWith(name.toUtf8() + ": "))
            return line.mid(name.size() + 2).trimmed().toLongLong();
    }
    return -1;
}

QList<qint64> TestMirrors::httpBytesSent()
{
    QList<qint64> sent;
    for (const Server &server : std::as_const(servers))
        sent.append(statusFigure(server, QStringLiteral("http bytes sent")));
    return sent;
}

QString TestMirrors::torrentOf(const Server &server, const MediaFile &file) const
{
    return server.folder + QStringLiteral("/torrents/") + QString::number(ProgramSandbox::qt4StringHash(server.media.toLower()))
           + file.name + QStringLiteral(".torrent");
}

void TestMirrors::everyServerMakesTheSameTorrents()
{
    for (const MediaFile &file : std::as_const(files)) {
        const QString hashText = QString::fromLatin1(file.infoHash.toHex().toUpper());
        for (const Server &server : std::as_const(servers)) {
            const BencodeValue torrent = readTorrentFile(torrentOf(server, file));
            QVERIFY2(torrent.isValid(), qPrintable(torrentOf(server, file)));
            // The same info-hash as worked out from the bytes, on every server.
            QCOMPARE(infoHashOf(torrent).toHex(), file.infoHash.toHex());
            QCOMPARE(torrent["info"]["piece length"].integer, file.pieceLength);
            // Three web seeds: the server itself first, then its mirrors.
            QStringList expected{QStringLiteral("http://%1/%2/").arg(server.address(), hashText)};
            for (const Server &other : std::as_const(servers)) {
                if (other.folder != server.folder)
                    expected.append(QStringLiteral("http://%1/%2/").arg(other.address(), hashText));
            }
            QCOMPARE(urlListOf(torrent), expected);
            QCOMPARE(torrent["announce"].string, tracker.announceUrl().toUtf8());
        }
        // One shared tracker knows all three as seeders.
        QTRY_COMPARE_WITH_TIMEOUT(tracker.scrape(file.infoHash).complete, 3, kStartMs);
    }
}

void TestMirrors::download(const QString &client, const MediaFile &file, const QString &folder, int killed)
{
    const QString torrentPath = sandbox->path(QStringLiteral("web-seeds-only-%1.torrent").arg(file.name));
    QVERIFY(writeFile(torrentPath, TorrentClients::withoutTrackers(readAll(torrentOf(servers.first(), file)))));
    const qint64 killedBefore = killed < 0 ? 0 : statusFigure(servers[killed], QStringLiteral("http bytes sent"));
    const auto killWhenServing = [&] {
        if (killed < 0 || !servers[killed].run->isRunning())
            return;
        if (statusFigure(servers[killed], QStringLiteral("http bytes sent")) > killedBefore)
            servers[killed].run->kill();
    };
    if (client == QLatin1String("aria2c")) {
        // Three parts of the file at once, one from each web seed.
        std::unique_ptr<ExternalTool> aria = TorrentClients::startAria2c(
            torrentPath, folder,
            {QStringLiteral("--split=3"), QStringLiteral("--min-split-size=1M"),
             QStringLiteral("--max-download-limit=%1").arg(kClientBytesPerSecond)});
        QVERIFY(QTest::qWaitFor([&] {
            killWhenServing();
            return !aria->isRunning();
        }, kClientMs));
        const ExternalTool::Result result = aria->wait(1000);
        QVERIFY2(result.succeeded(), result.describe().constData());
    } else {
        LibtorrentClient libtorrent;
        QVERIFY(libtorrent.start(readAll(torrentPath), folder));
        QVERIFY(QTest::qWaitFor([&] {
            killWhenServing();
            return libtorrent.isComplete();
        }, kClientMs));
    }
    if (killed >= 0)
        QVERIFY(!servers[killed].run->isRunning());
    verifyDownloaded(file, folder);
}

void TestMirrors::verifyDownloaded(const MediaFile &file, const QString &folder)
{
    const QString downloaded = folder + QLatin1Char('/') + file.name;
    QCOMPARE(QFileInfo(downloaded).size(), file.size);
    QCOMPARE(pieceHashesOf(downloaded, file.pieceLength), pieceHashesOf(servers.first().media + QLatin1Char('/') + file.name,
                                                                        file.pieceLength));
}

void TestMirrors::clientsDownloadFromEveryServer_data()
{
    QTest::addColumn<QString>("client");
    QTest::newRow("aria2c") << "aria2c";
    QTest::newRow("libtorrent") << "libtorrent";
}

void TestMirrors::clientsDownloadFromEveryServer()
{
    QFETCH(QString, client);
    const QList<qint64> before = httpBytesSent();
    for (const MediaFile &file : std::as_const(files)) {
        download(client, file, sandbox->path(QStringLiteral("%1-everyone").arg(client)));
        if (QTest::currentTestFailed())
            return;
    }
    // All three served parts of it.
    const QList<qint64> after = httpBytesSent();
    for (qsizetype i = 0; i < servers.size(); ++i)
        QVERIFY2(after[i] > before[i], qPrintable(QStringLiteral("server %1: %2 → %3").arg(i).arg(before[i]).arg(after[i])));
}

void TestMirrors::downloadOutlivesAKilledServer_data()
{
    clientsDownloadFromEveryServer_data();
}

void TestMirrors::downloadOutlivesAKilledServer()
{
    QFETCH(QString, client);
    const int killed = 2;
    download(client, files.first(), sandbox->path(QStringLiteral("%1-two-left").arg(client)), killed);
    // Back for what follows.
    if (!servers[killed].run->isRunning())
        startServer(servers[killed]);
}

void TestMirrors::transmissionDownloadsFromTheThreeSeeders()
{
    const MediaFile &file = files.first();
    // Peers only: without its web seeds the .torrent leaves the tracker as the only way.
    const QString stripped = sandbox->path(QStringLiteral("peers-only.torrent"));
    QVERIFY(writeFile(stripped, TorrentClients::withoutWebSeed(readAll(torrentOf(servers.first(), file)))));
    const QString folder = sandbox->path(QStringLiteral("transmission"));
    const QString work = sandbox->path(QStringLiteral("transmission-work"));
    QByteArray error;
    std::unique_ptr<ExternalTool> transmission =
        TorrentClients::startTransmission(stripped, folder, work, &error, kTransmissionKilobytesPerSecond);
    QVERIFY2(transmission, error.constData());
    QTRY_VERIFY_WITH_TIMEOUT(tracker.scrape(file.infoHash).incomplete >= 1, 20000);

    // transmission takes no loopback peer from the tracker: a seeder dials it once it learns
    // of it, at the announce of its start. It also keeps one peer per address, and here every
    // seeder's is 127.0.0.1: the seeders take turns, each started, sending a part, then
    // stopped in order, until the last one completes the file.
    for (Server &server : servers)
        QVERIFY2(server.run->terminate(kStartMs), server.run->tail().constData());
    QList<qint64> sent;
    for (Server &server : servers) {
        server.run = sandbox->start(server.folder, {QStringLiteral("--headless")});
        QVERIFY2(sandbox->waitUntilServing(server.run, kStartMs), server.run->tail().constData());
        if (&server == &servers.last())
            break;
        qint64 bytes = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((bytes = statusFigure(server, QStringLiteral("bittorrent bytes sent"))) >= 2000000,
                                  qPrintable(server.folder), kClientMs);
        QVERIFY(!TorrentClients::transmissionFinished(work));
        sent.append(bytes);
        QVERIFY2(server.run->terminate(kStartMs), server.run->tail().constData());
    }
    QTRY_VERIFY_WITH_TIMEOUT(TorrentClients::transmissionFinished(work), kClientMs);
    TorrentClients::stopTransmission(*transmission);
    verifyDownloaded(file, folder);
    // The figures come from the engine's status cache, a moment behind.
    QTRY_VERIFY_WITH_TIMEOUT(statusFigure(servers.last(), QStringLiteral("bittorrent bytes sent")) > 0, 10000);
    sent.append(statusFigure(servers.last(), QStringLiteral("bittorrent bytes sent")));
    QVERIFY2(sent[0] + sent[1] < file.size, qPrintable(QStringLiteral("%1 + %2").arg(sent[0]).arg(sent[1])));
    // The others serve again, for the servers' end.
    for (qsizetype i = 0; i + 1 < servers.size(); ++i) {
        servers[i].run = sandbox->start(servers[i].folder, {QStringLiteral("--headless")});
        QVERIFY2(sandbox->waitUntilServing(servers[i].run, kStartMs), servers[i].run->tail().constData());
    }
}

QTEST_GUILESS_MAIN(TestMirrors)
#include "tst_mirrors.moc"
