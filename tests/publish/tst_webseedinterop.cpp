/*
 * Proves by real downloads that aria2c and transmission-cli can fetch a file from our HTTP server
 * through the web seed in a .torrent. initTestCase starts one server, makes a torrent that carries
 * its port, then publishes the media file under the info-hash; both download tests rely on that
 * state. Each of them notes the server's byte count, runs its client with a folder of its own and
 * hands both to verifyDownloaded, which compares the file and the bytes sent.
 */
#include "BencodeValue.h"
#include "TorrentFiles.h"

#include "httpserver/TcpServerThread.h"
#include "publish/TorrentCreatorThread.h"
#include "util/InfoHash.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Applies to one wait at a time, not to a whole test.
const int deadlineMs = 90000;

QByteArray sha1OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// The file is closed on return, so a client started afterwards finds the full text.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// A .torrent we publish names our own HTTP server as its web seed: BitTorrent clients
// download the whole file from that server alone, with no peer anywhere.
class TestWebSeedInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aria2cDownloadsFromWebSeed();
    void transmissionDownloadsFromWebSeed();

private:
    QString program(const QString &name) const;
    void verifyDownloaded(const QString &folder, quint64 sentBefore);

    // Declared before server and therefore destroyed after it: the folder outlives the thread that
    // serves a file from it.
    QTemporaryDir dir;
    QString media;
    QString torrent;
    TcpServerThread server;
};

QString TestWebSeedInterop::program(const QString &name) const
{
    return QStandardPaths::findExecutable(name);
}

void TestWebSeedInterop::initTestCase()
{
    QVERIFY(dir.isValid());
    // A blank in the name: clients escape it in the URL they build from the web seed.
    media = writeMediaFile(dir.path(), QStringLiteral("Film 1 (2012).mkv"), 3 * 1024 * 1024 + 4321, 77);
    QVERIFY(!media.isEmpty());
    torrent = dir.filePath(QStringLiteral("film.torrent"));

    // The server has to listen before the torrent is made, because the port read back from
    // listeningPort() becomes part of the web seed URL.
    server.start("0");
    QDeadlineTimer listening(deadlineMs);
    while (!server.isRunning() && !listening.hasExpired())
        QThread::msleep(10);
    QVERIFY(server.isRunning());

    TorrentCreatorThread creator;
    creator.setWebSeedAddresses({QStringLiteral("127.0.0.1:%1").arg(server.listeningPort())});
    creator.startCreation(media, torrent, {}, {}, {}, false, 0);
    QVERIFY(creator.wait(QDeadlineTimer(deadlineMs)));
    QVERIFY(creator.succeeded());

    const BencodeValue decoded = readTorrentFile(torrent);
    QVERIFY(decoded.isValid());
    // No tracker, no other source: the web seed is the only way to the bytes.
    QVERIFY(!decoded.contains("announce") && !decoded.contains("nodes"));
    const QString hashText = QString::fromLatin1(infoHashOf(decoded).toHex().toUpper());
    QCOMPARE(QString::fromUtf8(decoded["url-list"].string),
             QStringLiteral("http://127.0.0.1:%1/%2/").arg(server.listeningPort()).arg(hashText));
    // Possible only now, since the hash is known once the torrent exists, and needed before a
    // client asks for that path.
    server.addPublishedFile(hashFromText(hashText), torrent, media, creator.hashedIdentity());
}

void TestWebSeedInterop::cleanupTestCase()
{
    server.stop();
}

// A failed check returns from this function alone, so the tests call it as their last step.
// bytesSent() keeps counting across both tests, hence the difference; it may exceed the 3150049
// bytes of the file, as headers or repeated requests can add to it.
void TestWebSeedInterop::verifyDownloaded(const QString &folder, quint64 sentBefore)
{
    const QString downloaded = QDir(folder).filePath(QFileInfo(media).fileName());
    QCOMPARE(QFileInfo(downloaded).size(), QFileInfo(media).size());
    QCOMPARE(sha1OfFile(downloaded), sha1OfFile(media));
    // Every byte came from our server.
    QVERIFY(server.bytesSent() - sentBefore >= quint64(QFileInfo(media).size()));
}

void TestWebSeedInterop::aria2cDownloadsFromWebSeed()
{
    const QString aria2c = program(QStringLiteral("aria2c"));
    QVERIFY2(!aria2c.isEmpty(), "aria2c is missing: scripts/install-deps --test installs it");
    const QString folder = dir.filePath(QStringLiteral("aria2c"));
    const quint64 sentBefore = server.bytesSent();

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // Nothing but the .torrent: no distributed tracker, no local discovery, no peer
    // exchange; it ends as soon as the file is complete.
    client.start(aria2c, {QStringLiteral("--no-conf=true"), QStringLiteral("--dir=") + folder,
                          QStringLiteral("--seed-time=0"), QStringLiteral("--enable-dht=false"),
                          QStringLiteral("--enable-dht6=false"), QStringLiteral("--bt-enable-lpd=false"),
                          QStringLiteral("--enable-peer-exchange=false"), QStringLiteral("--file-allocation=none"),
                          QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
                          QStringLiteral("--bt-stop-timeout=60"), torrent});
    // aria2c gives up by itself after 60 seconds without data (--bt-stop-timeout), before this
    // wait of 90 seconds runs out, so a stalled download usually ends with its own message and
    // exit code.
    const bool ended = client.waitForFinished(deadlineMs);
    if (!ended)
        client.kill();
    // Collects the process after a kill; if it has already ended, this returns at once.
    client.waitForFinished(5000);
    const QByteArray output = client.readAll();
    QVERIFY2(ended && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, output.constData());
    verifyDownloaded(folder, sentBefore);
}

void TestWebSeedInterop::transmissionDownloadsFromWebSeed()
{
    const QString transmission = program(QStringLiteral("transmission-cli"));
    QVERIFY2(!transmission.isEmpty(), "transmission-cli is missing: scripts/install-deps --test installs it");
    const QString folder = dir.filePath(QStringLiteral("transmission"));
    const QString config = dir.filePath(QStringLiteral("transmission-config"));
    const QString finished = dir.filePath(QStringLiteral("transmission-finished"));
    // The configuration folder must exist before settings.json is written, as QFile creates no
    // folders.
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(config));
    // The same quiet client as above, told through its settings file; it keeps seeding
    // after the download, so it reports the end through a script and is stopped then.
    QVERIFY(writeText(config + QStringLiteral("/settings.json"),
                      R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
                          "utp-enabled": false, "port-forwarding-enabled": false,
                          "peer-port-random-on-start": true, "rpc-enabled": false})"));
    const QString script = dir.filePath(QStringLiteral("finished.sh"));
    QVERIFY(writeText(script, "#!/bin/sh\ntouch '" + QFile::encodeName(finished) + "'\n"));
    // The client runs the script as a program, which fails without the execute permission.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const quint64 sentBefore = server.bytesSent();

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(transmission, {QStringLiteral("--config-dir"), config, QStringLiteral("--download-dir"), folder,
                                QStringLiteral("--finish"), script, QStringLiteral("--no-portmap"), torrent});
    QVERIFY(client.waitForStarted(deadlineMs));
    QDeadlineTimer deadline(deadlineMs);
    // Ends on the marker file, on an early exit of the client or at the deadline. waitForFinished
    // serves as the pause and also lets QProcess notice the exit, as no event loop runs here.
    while (!QFile::exists(finished) && client.state() == QProcess::Running && !deadline.hasExpired())
        client.waitForFinished(100);
    // Taken before the client is stopped. The marker alone decides, since an exit status caused by
    // our own terminate() says nothing about the download.
    const bool completed = QFile::exists(finished);
    client.terminate();
    if (!client.waitForFinished(10000))
        client.kill();
    client.waitForFinished(5000);
    // Checked only after the client was stopped, so a failure does not leave it running; the last
    // 3000 bytes of its output become the message.
    QVERIFY2(completed, client.readAll().right(3000).constData());
    verifyDownloaded(folder, sentBefore);
}

QTEST_GUILESS_MAIN(TestWebSeedInterop)
#include "tst_webseedinterop.moc"
