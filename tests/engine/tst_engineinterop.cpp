// Independent clients fetch a file the engine seeds: aria2c finds the engine through
// Debian's opentracker, all on loopback.
#include "EngineFixture.h"

#include "engine/TorrentManager.h"

#include <libtorrent/peer_info.hpp>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTest>
#include <QUrl>

namespace {

constexpr int kPiece = 32768;

// Percent-encodes the 20 raw bytes of an info-hash for a tracker URL.
QByteArray urlEncodedHash(const lt::sha1_hash &hash)
{
    // Unreserved characters stay as they are: byte 0x41 becomes A, byte 0x00 becomes %00.
    return QByteArray(hash.data(), int(hash.size())).toPercentEncoding();
}

// Waits for the reply in a local event loop, which ends when the reply finishes or after 5
// seconds. Events go on being processed meanwhile, so the engine in this process is not held up. A
// timeout or a refused connection gives an empty array, which the polling callers treat as not
// yet.
QByteArray httpGet(QNetworkAccessManager &network, const QString &url)
{
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->abort();
    reply->deleteLater();
    return body;
}

} // namespace

class TestEngineInterop : public QObject
{
    Q_OBJECT

private slots:
    void aria2cDownloadsThroughOpentracker();
    void transmissionDownloadsOverTheSeedersConnection();
};

// Three parties take part: the tracker, the engine inside this test and aria2c. They must come up
// in that order, because the engine has to find a tracker that answers and aria2c a tracker that
// knows the engine.
void TestEngineInterop::aria2cDownloadsThroughOpentracker()
{
    const QString aria2c = QStandardPaths::findExecutable(QStringLiteral("aria2c"));
    const QString opentracker = QStandardPaths::findExecutable(QStringLiteral("opentracker"));
    QVERIFY2(!aria2c.isEmpty() && !opentracker.isEmpty(),
             "aria2c or opentracker is missing: scripts/install-deps --test installs them");

    EngineFixture fixture;
    const int trackerPort = EngineFixture::freePortRange(1);
    // Two ports in a row: aria2c listens on the first, and the second is passed as its DHT port.
    const int ariaPort = EngineFixture::freePortRange(2);
    const QString announce = QStringLiteral("http://127.0.0.1:%1/announce").arg(trackerPort);
    const QByteArray content = EngineFixture::pattern(64 * kPiece + 777, 40);
    const QString media = fixture.writeFile(QStringLiteral("media/interop.mkv"), content);
    const QString torrent = fixture.makeTorrent(QStringLiteral("interop.torrent"), media, kPiece, {announce});
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);

    // Debian's opentracker tracks only the info-hashes of its whitelist, which it reads
    // after dropping to an unprivileged user: the folders on the way must let it pass.
    QVERIFY(QFile::setPermissions(fixture.path(QString()), QFile::permissions(fixture.path(QString()))
                                                               | QFile::ExeOther | QFile::ReadOther));
    const QString whitelist = fixture.writeFile(QStringLiteral("whitelist"), EngineFixture::hexOf(hash).toLatin1() + '\n');
    QProcess tracker;
    tracker.setWorkingDirectory(fixture.path(QString()));
    tracker.setProcessChannelMode(QProcess::ForwardedChannels);
    // -p is the TCP port and -P the UDP port; both get the same number.
    tracker.start(opentracker, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("-p"), QString::number(trackerPort),
                                QStringLiteral("-P"), QString::number(trackerPort),
                                QStringLiteral("-w"), whitelist});
    QVERIFY(tracker.waitForStarted(5000));
    QNetworkAccessManager network;
    // The encoded hash goes in last: its own sequences, such as %12, would be taken for
    // placeholders by a later arg(). The answer is a bencoded dictionary, hence the leading d. In
    // it 8:completei1e is the 8-character key complete with the integer 1, one seed; the key
    // incomplete has the prefix 10: and does not match.
    const QString scrape = QStringLiteral("http://127.0.0.1:%1/scrape?info_hash=%2")
                               .arg(trackerPort).arg(QString::fromLatin1(urlEncodedHash(hash)));
    // An announce refused before the tracker listens would be retried only much later.
    QTRY_VERIFY_WITH_TIMEOUT(httpGet(network, scrape).startsWith('d'), 10000);

    // As at start-up: the session listens before the catalogue adds its files.
    QVERIFY(fixture.startEngine());
    QVERIFY(fixture.engine()->add(torrent, media).is_valid());

    // Wait until the tracker counts the engine as a seed, so that aria2c's first
    // announce already names it.
    QTRY_VERIFY_WITH_TIMEOUT(httpGet(network, scrape).contains("8:completei1e"), 30000);

    const QString target = fixture.path(QStringLiteral("aria2"));
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // DHT, local discovery and peer exchange are off, so the announce address is aria2c's way to a
    // peer. A seed time of 0 makes it exit once the download is done, and it gives up after 60
    // seconds without data, less than the 90 seconds waited below.
    client.start(aria2c, {QStringLiteral("--dir=") + target,
                          QStringLiteral("--enable-dht=false"), QStringLiteral("--enable-dht6=false"),
                          QStringLiteral("--bt-enable-lpd=false"), QStringLiteral("--enable-peer-exchange=false"),
                          QStringLiteral("--listen-port=%1").arg(ariaPort),
                          QStringLiteral("--dht-listen-port=%1").arg(ariaPort + 1),
                          QStringLiteral("--seed-time=0"), QStringLiteral("--bt-stop-timeout=60"),
                          QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
                          torrent});
    QVERIFY(client.waitForStarted(5000));
    const bool finished = client.waitForFinished(90000);
    // Read before the kill, so that a timed-out run still shows its output in the failure message.
    const QByteArray output = client.readAll();
    if (!finished)
        client.kill();
    QVERIFY2(finished && client.exitCode() == 0, output.constData());
    // aria2c has exited, so the file is finished and needs no polling.
    QCOMPARE(EngineFixture::readAll(target + QStringLiteral("/interop.mkv")), content);

    tracker.kill();
    tracker.waitForFinished(5000);
}

// transmission 3.00 drops every loopback peer a tracker names, so it is reached the way
// a seeder reaches a client it knows: the engine opens the connection.
void TestEngineInterop::transmissionDownloadsOverTheSeedersConnection()
{
    const QString transmission = QStandardPaths::findExecutable(QStringLiteral("transmission-cli"));
    QVERIFY2(!transmission.isEmpty(), "transmission-cli is missing: scripts/install-deps --test installs it");

    EngineFixture fixture;
    const int clientPort = EngineFixture::freePortRange(1);
    // 48 full pieces and a last one of 99 bytes, 1572963 bytes in all.
    const QByteArray content = EngineFixture::pattern(48 * kPiece + 99, 41);
    const QString media = fixture.writeFile(QStringLiteral("media/transmitted.mp4"), content);
    // Made without a tracker, so the connection dialled below is what brings the two together.
    const QString torrent = fixture.makeTorrent(QStringLiteral("transmitted.torrent"), media, kPiece);
    fixture.writeFile(QStringLiteral("transmission/settings.json"),
                      "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
                      " \"port-forwarding-enabled\": false, \"blocklist-enabled\": false}\n");
    const QString finished = fixture.path(QStringLiteral("finished"));
    // transmission-cli goes on seeding after the download instead of exiting, so a script run on
    // completion creates an empty file that the test waits for. The single quotes keep the path
    // one word for the shell.
    const QString script = fixture.writeFile(QStringLiteral("on-finish.sh"),
                                             "#!/bin/sh\ntouch '" + finished.toUtf8() + "'\n");
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString target = fixture.path(QStringLiteral("transmission-download"));
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // -g is the configuration folder holding the settings.json written above, -M turns port
    // mapping off, -w is the download folder and -f the script run on completion.
    client.start(transmission, {QStringLiteral("-g"), fixture.path(QStringLiteral("transmission")),
                                QStringLiteral("-p"), QString::number(clientPort), QStringLiteral("-M"),
                                QStringLiteral("-w"), target, QStringLiteral("-f"), script, torrent});
    QVERIFY(client.waitForStarted(5000));

    QVERIFY(fixture.startEngine());
    const lt::torrent_handle handle = fixture.engine()->add(torrent, media);
    QVERIFY(handle.is_valid());
    // The client needs a moment to listen; dial again until it is connected.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Evaluated again at each poll. It dials only when the peer list is empty, so that
            // attempts do not pile up on a connection already listed.
            std::vector<lt::peer_info> peers;
            handle.get_peer_info(peers);
            if (peers.empty())
                handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), quint16(clientPort)});
            return !peers.empty();
        }(),
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(finished), 60000);
    QCOMPARE(EngineFixture::readAll(target + QStringLiteral("/transmitted.mp4")), content);

    // Asks for an orderly exit first and falls back to a kill after 10 seconds.
    client.terminate();
    if (!client.waitForFinished(10000))
        client.kill();
}

QTEST_GUILESS_MAIN(TestEngineInterop)
#include "tst_engineinterop.moc"
