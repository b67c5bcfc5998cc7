// The alert pump driving the engine: a seeded file downloaded by another session,
// metadata that arrives from peers or from a web seed's "/TORRENT" address, and the
// resumed torrent that asks for its wanted piece.
#include "EngineFixture.h"
#include "MessageLog.h"

#include "engine/TorrentManager.h"
#include "util/InfoHash.h"

#include <QFile>
#include <QDeadlineTimer>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

// 16 KiB, the size of one BitTorrent block, so a full piece is fetched with a single request.
constexpr int kPiece = 16384;

// A one-request-per-connection HTTP server on 127.0.0.1 answering fixed bodies by path
// (404 for the rest) and counting the requests per path.
class HttpResponder : public QObject
{
public:
    HttpResponder()
    {
        // No port is given, so the system picks a free one and port() reports it.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, &HttpResponder::accept);
    }
    int port() const { return server.serverPort(); }
    void answer(const QString &path, const QByteArray &body) { bodies.insert(path, body); }
    int requests(const QString &path) const { return counted.value(path); }

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { respond(socket); });
        }
    }
    void respond(QTcpSocket *socket)
    {
        // A request may arrive in parts. They are collected per socket until the blank line that
        // ends the headers.
        buffers[socket] += socket->readAll();
        const QByteArray &request = buffers[socket];
        if (!request.contains("\r\n\r\n"))
            return;
        // The second word of the request line: "GET /a/b HTTP/1.1" gives /a/b.
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        // Counted before the lookup, so a path answered with 404 is counted too.
        ++counted[path];
        const auto body = bodies.constFind(path);
        const QByteArray status = body == bodies.constEnd() ? "404 Not Found" : "200 OK";
        const QByteArray content = body == bodies.constEnd() ? QByteArray() : *body;
        socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(content.size())
                      + "\r\nConnection: close\r\n\r\n" + content);
        // Closes after the pending bytes are written, so the body still goes out whole. The
        // reference into buffers is no longer used when the entry is removed.
        socket->disconnectFromHost();
        buffers.remove(socket);
    }

    QTcpServer server;
    QHash<QString, QByteArray> bodies;
    QHash<QString, int> counted;
    QHash<QTcpSocket *, QByteArray> buffers;
};

} // namespace

class TestAlertPump : public QObject
{
    Q_OBJECT

private slots:
    void seededFileIsDownloadedCompletely_data();
    void seededFileIsDownloadedCompletely();
    void metadataFromPeers_data();
    void metadataFromPeers();
    void metadataArrivedSinceTheLastPumpIsKeptAtStop();
    void metadataFromWebSeed_data();
    void metadataFromWebSeed();
    void resumedTorrentWantsTheFirstAbsentPiece();
};

void TestAlertPump::seededFileIsDownloadedCompletely_data()
{
    QTest::addColumn<PlainSession::Transport>("transport");
    QTest::newRow("TCP and uTP") << PlainSession::Transport::Any;
    QTest::newRow("TCP only") << PlainSession::Transport::TcpOnly;
    QTest::newRow("uTP only") << PlainSession::Transport::UtpOnly;
}

// The engine seeds from the media folder while the plain session saves into a folder of its own,
// so matching bytes there must have come over the connection. The transport restriction sits on
// the plain session; the engine keeps its own settings in the three rows.
void TestAlertPump::seededFileIsDownloadedCompletely()
{
    QFETCH(PlainSession::Transport, transport);
    EngineFixture fixture;
    // 40 full pieces and a last one of 1234 bytes, 656594 bytes in all, so the short final piece
    // is covered too.
    const QByteArray content = EngineFixture::pattern(40 * kPiece + 1234, 30);
    const QString media = fixture.writeFile(QStringLiteral("media/seeded.mkv"), content);
    const QString torrent = fixture.makeTorrent(QStringLiteral("seeded.torrent"), media, kPiece);
    QVERIFY(fixture.engine()->add(torrent, media).is_valid());
    QVERIFY(fixture.startEngine());

    PlainSession plain(transport);
    const QString target = fixture.path(QStringLiteral("plain"));
    const lt::torrent_handle download = plain.download(torrent, target, fixture.engine()->listenPort());
    QVERIFY(download.is_valid());
    QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 60000);
    QCOMPARE(EngineFixture::readDownloaded(target + QStringLiteral("/seeded.mkv"), content), content);
}

// The two suffixes fall on either side of the fixture's MovieExts setting (mkv and mp4).
void TestAlertPump::metadataFromPeers_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("isMovie");
    QTest::newRow("with a movie") << "shared.mkv" << true;
    QTest::newRow("without a movie") << "shared.txt" << false;
}

// The link carries nothing but the info-hash, so name, size and piece hashes have to come from the
// peer dialled below. The engine then either lists the torrent as a movie or logs that there is
// none, and the download itself must complete in both cases.
void TestAlertPump::metadataFromPeers()
{
    QFETCH(QString, fileName);
    QFETCH(bool, isMovie);
    EngineFixture fixture;
    const QByteArray content = EngineFixture::pattern(6 * kPiece, 31);
    const QString media = fixture.writeFile(QStringLiteral("elsewhere/") + fileName, content);
    const QString torrent = fixture.makeTorrent(QStringLiteral("shared.torrent"), media, kPiece);
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    PlainSession plain;
    QVERIFY(plain.seed(torrent, fixture.path(QStringLiteral("elsewhere"))).is_valid());

    // Installed before the engine is made, so that its first lines are recorded as well.
    MessageLog log;
    TorrentManager *engine = fixture.engine();
    const lt::torrent_handle handle = engine->openLink(QStringLiteral("magnet:?xt=urn:btih:") + EngineFixture::hexOf(hash));
    QVERIFY(handle.is_valid());
    QVERIFY(fixture.startEngine());
    handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), quint16(plain.port())});

    const QString copy = fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy), 30000);
    QCOMPARE(EngineFixture::hashOfTorrent(copy), hash);
    QCOMPARE(log.matching({QStringLiteral("metadataReceived(const libtorrent::torrent_handle&)")}).size(), 1);
    QCOMPARE(log.count(QStringLiteral("movie not exist!")), isMovie ? 0 : 1);
    // Without a movie the engine must not list the torrent or hand out a handle by hash, but the
    // handle from openLink stays in use, as the wait for seeding below shows.
    QCOMPARE(engine->torrents(), isMovie ? QList<lt::sha1_hash>{hash} : QList<lt::sha1_hash>{});
    QCOMPARE(engine->handle(hash).is_valid(), isMovie);

    // The download goes on into the download folder; every piece of a movie is noted.
    QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 60000);
    QCOMPARE(EngineFixture::readDownloaded(fixture.downloadDir() + QLatin1Char('/') + fileName, content), content);
    // 6 * kPiece bytes make six pieces, so six such lines are expected.
    if (isMovie)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("MovieFilePrivate::finished(int)")), 6, 10000);
}

// The session reports the metadata, the program stops before the pump comes round: the
// stop still writes the torrent's copy, without which the download is not reopened.
void TestAlertPump::metadataArrivedSinceTheLastPumpIsKeptAtStop()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("elsewhere/late.mkv"), EngineFixture::pattern(6 * kPiece, 32));
    const QString torrent = fixture.makeTorrent(QStringLiteral("late.torrent"), media, kPiece);
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    PlainSession plain;
    QVERIFY(plain.seed(torrent, fixture.path(QStringLiteral("elsewhere"))).is_valid());

    TorrentManager *engine = fixture.engine();
    const lt::torrent_handle handle = engine->openLink(QStringLiteral("magnet:?xt=urn:btih:") + EngineFixture::hexOf(hash));
    QVERIFY(handle.is_valid());
    QVERIFY(fixture.startEngine());
    handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), quint16(plain.port())});
    // No events run here, so the pump does not either.
    QDeadlineTimer deadline(30000);
    // status() asks the session directly and needs no event loop. A QTRY macro here would process
    // events and let the pump run, which would defeat the test.
    while (!handle.status().has_metadata && !deadline.hasExpired())
        QThread::msleep(20);
    QVERIFY(handle.status().has_metadata);

    // The copy is read right after this call with no waiting, so stopSession must have written it
    // before it returns.
    engine->stopSession();
    QCOMPARE(EngineFixture::hashOfTorrent(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))), hash);
}

// The answer column selects what the server serves, and ignored is the log text expected for it;
// an empty text marks the row whose metadata is accepted. "none" matches no branch in the test, so
// the server replies 404.
void TestAlertPump::metadataFromWebSeed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("ignored");
    QTest::newRow("the torrent") << "torrent" << "";
    QTest::newRow("another torrent") << "foreign" << "web seed metadata ignored: it describes";
    QTest::newRow("not a torrent") << "garbage" << "web seed metadata ignored: not a torrent file";
    QTest::newRow("not found") << "none" << "web seed metadata ignored:";
}

// Nobody seeds over BitTorrent here: only the source server's "/TORRENT" answer can
// give the torrent its metadata.
void TestAlertPump::metadataFromWebSeed()
{
    QFETCH(QString, answer);
    QFETCH(QString, ignored);
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("server/film.mkv"), EngineFixture::pattern(5 * kPiece, 32));
    const QString torrent = fixture.makeTorrent(QStringLiteral("film.torrent"), media, kPiece);
    const QString other = fixture.writeFile(QStringLiteral("server/other.mkv"), EngineFixture::pattern(kPiece, 33));
    const QString otherTorrent = fixture.makeTorrent(QStringLiteral("other.torrent"), other, kPiece);
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);

    HttpResponder server;
    // The request path holds the hash as hashToText writes it, not lowered by hexOf; the
    // responder's lookup is case-sensitive.
    const QString metadataPath = QLatin1Char('/') + hashToText(hash) + QStringLiteral("/TORRENT");
    if (answer == QLatin1String("torrent"))
        server.answer(metadataPath, EngineFixture::readAll(torrent));
    else if (answer == QLatin1String("foreign"))
        server.answer(metadataPath, EngineFixture::readAll(otherTorrent));
    else if (answer == QLatin1String("garbage"))
        server.answer(metadataPath, "<html>no torrent here</html>");

    MessageLog log;
    TorrentManager *engine = fixture.engine();
    QVERIFY(fixture.startEngine());
    // The source address points at film.mkv, which this server would answer with 404; the metadata
    // is expected from TORRENT beside it.
    const QString link = QStringLiteral("magnet:?xt=urn:btih:%1&http_seed=http://127.0.0.1:%2/%3/film.mkv")
                             .arg(EngineFixture::hexOf(hash)).arg(server.port()).arg(hashToText(hash));
    QVERIFY(engine->openLink(link).is_valid());

    if (ignored.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(engine->torrents(), QList<lt::sha1_hash>{hash}, 20000);
        QCOMPARE(EngineFixture::hashOfTorrent(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))), hash);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.count(ignored), 1, 20000);
        QVERIFY(engine->torrents().isEmpty());
        // A refused answer must leave the torrent waiting for metadata, still known to the engine.
        QVERIFY(!engine->findTorrent(hash).status().has_metadata);
    }
    // One request in the four rows: a refused answer has not been asked for again by this point.
    QCOMPARE(server.requests(metadataPath), 1);
}

// The file on disk matches the torrent in its first four pieces only, so the engine has to find
// piece 4 as the first one absent and raise it above the rest.
void TestAlertPump::resumedTorrentWantsTheFirstAbsentPiece()
{
    EngineFixture fixture;
    const QByteArray whole = EngineFixture::pattern(10 * kPiece, 34);
    const QString media = fixture.writeFile(QStringLiteral("downloads/partial.mkv"), whole);
    const QString torrent = fixture.makeTorrent(QStringLiteral("partial.torrent"), media, kPiece);
    // Written after the torrent was made, because the piece hashes need the whole content: 65536
    // true bytes are followed by 98304 zero bytes, the same length as before.
    fixture.writeFile(QStringLiteral("downloads/partial.mkv"), whole.left(4 * kPiece) + QByteArray(6 * kPiece, '\0'));

    const lt::torrent_handle handle = fixture.engine()->openLink(torrent);
    QVERIFY(handle.is_valid());
    QVERIFY(fixture.startEngine());
    const std::vector<lt::download_priority_t> wanted = {
        lt::low_priority, lt::low_priority, lt::low_priority, lt::low_priority, lt::top_priority,
        lt::low_priority, lt::low_priority, lt::low_priority, lt::low_priority, lt::low_priority};
    QTRY_VERIFY_WITH_TIMEOUT(handle.get_piece_priorities() == wanted, 20000);
    // No peer or tracker is available, so the count stays at the four pieces found on disk.
    QCOMPARE(handle.status().num_pieces, 4);
}

QTEST_GUILESS_MAIN(TestAlertPump)
#include "tst_alertpump.moc"
