#include "HttpTestSupport.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/TcpServerThread.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace HttpTest;

namespace {

const QByteArray published = "2000000000000000000000000000000000000001";
const QByteArray announcedLate = "2000000000000000000000000000000000000002";
const QByteArray shrinking = "2000000000000000000000000000000000000003";


// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return !socket.waitForConnected(5000);
}

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stopWithoutStart();
    void portText();
    void portInUse();
    void answers_data();
    void answers();
    void requestInPieces_data();
    void requestInPieces();
    void twoRequestsBackToBack();
    void bytesSentCountsBodyOnly();
    void fileShrinksWhileSent();
    void restartOnAnotherPort();
    void announcementsNeedARunningServer();

private:
    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(100000, 21);
    QByteArray m_torrent = randomBytes(700, 22);
    TcpServerThread m_server;
    quint16 m_port = 0;
};

void TestHttpServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("movie.mp4"), m_movie));
    QVERIFY(writeFile(m_dir.filePath("movie.torrent"), m_torrent));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
    QCOMPARE(m_server.serverPort(), QByteArray("0"));
    m_server.addPublishedFile(QString::fromLatin1(published), m_dir.filePath("movie.torrent"),
                              m_dir.filePath("movie.mp4"));
}

void TestHttpServer::stopWithoutStart()
{
    TcpServerThread server;
    server.stop();
    server.stop();
    QVERIFY(!server.isRunning());
    server.addPublishedFile(QString::fromLatin1(published), "/x.torrent", "/x.mp4");
}

void TestHttpServer::portText()
{
    // Only the low 16 bits of the number count; the host text does not matter.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    TcpServerThread server;
    server.start(QByteArray::number(port + 65536), "no.such.host");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(server.listeningPort(), port);
    QCOMPARE(server.serverPort(), QByteArray::number(port + 65536));
    QCOMPARE(exchange(port, getRequest("/")).received, badRequest);
    server.stop();
    QVERIFY(!server.isRunning());
    QVERIFY(refusesConnections(port));

    // No leading digits: the system picks the port.
    server.start("http", "localhost");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QVERIFY(server.listeningPort() != 0);
}

void TestHttpServer::portInUse()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
    LogCapture log;
    TcpServerThread server;
    server.start(QByteArray::number(other.serverPort()), "localhost");
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Http server closing..."), 10000);
    QVERIFY(!server.isRunning());
    QCOMPARE(server.listeningPort(), quint16(0));
    // Announcements to a server that failed to start are lost quietly.
    server.addPublishedFile(QString::fromLatin1(published), "/x.torrent", "/x.mp4");
    server.stop();
}

void TestHttpServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("bodyFrom");
    QTest::addColumn<int>("bodyLength");

    const QByteArray file = "/" + published + "/movie.mp4";
    QTest::newRow("whole file") << getRequest(file) << fileHeader("200 OK\r\nContent-Length: 100000\r\n") << 0 << 100000;
    QTest::newRow("range") << getRequest(file, "Range: bytes=1000-50999\r\n")
                           << fileHeader("206 Partial Content\r\nContent-Length: 50000\r\nContent-Range: bytes 1000-50999/100000\r\n")
                           << 1000 << 50000;
    QTest::newRow("range past the end") << getRequest(file, "Range: bytes=100000-\r\n")
                                        << fileHeader("416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */100000\r\n")
                                        << 0 << 0;
    QTest::newRow("HEAD gets the body too") << QByteArray("HEAD " + file + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n")
                                            << fileHeader("206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/100000\r\n")
                                            << 0 << 10;
    QTest::newRow("POST with a body") << QByteArray("POST " + file + " HTTP/1.1\r\nContent-Length: 4\r\nRange: bytes=5-9\r\n\r\nbody")
                                      << fileHeader("206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 5-9/100000\r\n")
                                      << 5 << 5;
    QTest::newRow("unknown info-hash") << getRequest("/" + QByteArray(40, 'A') + "/movie.mp4") << notFound << 0 << 0;
    QTest::newRow("forty z's") << getRequest("/" + QByteArray(40, 'z')) << notFound << 0 << 0;
    QTest::newRow("root") << getRequest("/") << badRequest << 0 << 0;
    QTest::newRow("favicon") << getRequest("/favicon.ico") << badRequest << 0 << 0;
    QTest::newRow("metadata") << getRequest("/" + published + "/TORRENT", "Range: bytes=0-9\r\n")
                              << fileHeader("200 OK\r\nContent-Length: 700\r\n") << -1 << 700;
    QTest::newRow("metadata of an unknown info-hash") << getRequest("/" + QByteArray(40, 'B') + "/TORRENT") << notFound
                                                      << 0 << 0;
}

void TestHttpServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, header);
    QFETCH(int, bodyFrom);
    QFETCH(int, bodyLength);
    const Exchange result = exchange(m_port, request);
    QVERIFY(result.closedByServer);
    if (!header.startsWith("HTTP/1.1 2") && !header.startsWith("HTTP/1.1 416")) {
        QCOMPARE(result.received, header);
        return;
    }
    QCOMPARE(headerOf(result.received), header);
    const QByteArray &source = bodyFrom < 0 ? m_torrent : m_movie;
    QCOMPARE(bodyOf(result.received), source.mid(qMax(bodyFrom, 0), bodyLength));
}

void TestHttpServer::requestInPieces_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("one byte per write") << 1;
    QTest::newRow("five bytes per write") << 5;
}

void TestHttpServer::requestInPieces()
{
    QFETCH(int, chunk);
    const QByteArray request = getRequest("/" + published + "/movie.mp4", "Range: bytes=0-99\r\n");
    const Exchange result = exchange(m_port, request, 10000, chunk);
    QVERIFY(result.closedByServer);
    QCOMPARE(bodyOf(result.received), m_movie.left(100));
}

void TestHttpServer::twoRequestsBackToBack()
{
    LogCapture log;
    const QByteArray request = getRequest("/" + published + "/movie.mp4");
    const Exchange result = exchange(m_port, request + request);
    QVERIFY(result.closedByServer);
    QCOMPARE(result.received, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("HttpRequestParser::AppendRequestError"), 5000);
}

void TestHttpServer::bytesSentCountsBodyOnly()
{
    const quint64 before = TcpServerThread::bytesSent();
    QVERIFY(exchange(m_port, getRequest("/")).closedByServer);
    QVERIFY(exchange(m_port, getRequest("/" + QByteArray(40, 'C'))).closedByServer);
    QVERIFY(exchange(m_port, getRequest("/" + published + "/TORRENT")).closedByServer);
    QCOMPARE(TcpServerThread::bytesSent(), before);
    QVERIFY(exchange(m_port, getRequest("/" + published + "/m", "Range: bytes=10-1033\r\n")).closedByServer);
    QCOMPARE(TcpServerThread::bytesSent(), before + 1024);

    // The counter belongs to the process, not to one run of the server.
    TcpServerThread other;
    const quint16 port = startServer(other);
    QVERIFY(port != 0);
    other.stop();
    QCOMPARE(TcpServerThread::bytesSent(), before + 1024);
}

void TestHttpServer::fileShrinksWhileSent()
{
    // Larger than what the socket buffers on both sides can hold, so the server is still
    // sending when the file shrinks.
    const QByteArray content = randomBytes(48 * 1024 * 1024, 23);
    const QString path = m_dir.filePath("shrinking.mp4");
    QVERIFY(writeFile(path, content));
    m_server.addPublishedFile(QString::fromLatin1(shrinking), m_dir.filePath("none.torrent"), path);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(getRequest("/" + shrinking + "/movie.mp4"));
    QVERIFY(socket.waitForReadyRead(5000));
    QVERIFY(QFile::resize(path, 1024 * 1024));

    QByteArray received = socket.readAll();
    const QDeadlineTimer deadline(30000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(1000);
        received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(headerOf(received).contains("Content-Length: 50331648\r\n"));
    const QByteArray body = bodyOf(received);
    QVERIFY2(body.size() < content.size(), QByteArray::number(body.size()).constData());
    QVERIFY(body == content.left(body.size()));
}

void TestHttpServer::restartOnAnotherPort()
{
    TcpServerThread server;
    const quint16 first = startServer(server);
    QVERIFY(first != 0);
    const int live = HttpConnection::liveCount();
    QTcpSocket waiting;
    waiting.connectToHost(QStringLiteral("127.0.0.1"), first);
    QVERIFY(waiting.waitForConnected(5000));
    waiting.write("GET / HT");
    QVERIFY(waiting.waitForBytesWritten(5000));
    QTRY_VERIFY_WITH_TIMEOUT(HttpConnection::liveCount() > live, 5000);

    const quint16 second = freePort();
    server.start(QByteArray::number(second), "localhost");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(server.listeningPort(), second);
    // The old loop took its connections along.
    QVERIFY(waiting.state() == QAbstractSocket::UnconnectedState || !waiting.waitForReadyRead(5000));
    QCOMPARE(waiting.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(refusesConnections(first));
    QCOMPARE(exchange(second, getRequest("/")).received, badRequest);
}

void TestHttpServer::announcementsNeedARunningServer()
{
    const QByteArray target = "/" + announcedLate + "/movie.mp4";
    TcpServerThread server;
    server.addPublishedFile(QString::fromLatin1(announcedLate), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"));
    const quint16 port = startServer(server);
    QVERIFY(port != 0);
    QCOMPARE(exchange(port, getRequest(target)).received, notFound);

    server.addPublishedFile(QString::fromLatin1(announcedLate), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(exchange(port, getRequest(target, "Range: bytes=0-0\r\n")).received.startsWith("HTTP/1.1 206"), 5000);

    // The maps outlive the server: a restart still knows the file.
    server.stop();
    const quint16 again = startServer(server);
    QVERIFY(again != 0);
    QCOMPARE(bodyOf(exchange(again, getRequest(target, "Range: bytes=0-9\r\n")).received), m_movie.left(10));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
