#include "HttpTestSupport.h"
#include "TestPorts.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/TcpServer.h"
#include "httpserver/TcpServerThread.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HttpTest;

namespace {

const QByteArray published = "2000000000000000000000000000000000000001";
const QByteArray announcedLate = "2000000000000000000000000000000000000002";
const QByteArray shrinking = "2000000000000000000000000000000000000003";
const QByteArray whileStopped = "2000000000000000000000000000000000000009";
const QByteArray whileFailed = "200000000000000000000000000000000000000A";
const QByteArray fifo = "2000000000000000000000000000000000000004";
const QByteArray device = "2000000000000000000000000000000000000005";
const QByteArray bigTorrent = "2000000000000000000000000000000000000006";
const QByteArray beyond4GiB = "2000000000000000000000000000000000000007";
const QByteArray resetStorm = "2000000000000000000000000000000000000008";
const QByteArray paused = "200000000000000000000000000000000000000B";


// A port nobody listens on right now, and no other test will (TestPorts).
quint16 freePort()
{
    return quint16(TestPorts::take(1));
}

// Closes with a reset instead of an orderly end, as a player that seeks away does.
void resetAndClose(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// The local or the peer port of an IPv4 socket; -1 if fd is none.
int portOf(int fd, bool peerSide)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const auto get = peerSide ? ::getpeername : ::getsockname;
    if (get(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET)
        return -1;
    return ntohs(address.sin_port);
}

// The server's end of the client's connection: the descriptor (in this process, where the
// server runs) whose local and peer ports are the client's peer and local ports; -1 if none.
int serverEndOf(int client)
{
    const int serverPort = portOf(client, true);
    const int clientPort = portOf(client, false);
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        if (fd != client && portOf(fd, false) == serverPort && portOf(fd, true) == clientPort)
            return fd;
    }
    return -1;
}

// Bytes queued in a socket that have not been sent yet.
int unsentBytes(int fd)
{
    int unsent = -1;
    return ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 ? unsent : -1;
}

int notSentLowWatermark(int fd)
{
    int bytes = -1;
    socklen_t length = sizeof bytes;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, &length) == 0 ? bytes : -1;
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
    void halfClosedClientGetsTheWholeAnswer();
    void resetMidBodyReleasesTheFile();
    void unsentQueueFollowsTheAnswer();
    void requestSentLateIsAnswered();
    void rangeAcross4GiB();
    void restartOnAnotherPort();
    void publishedWhileStoppedIsServed();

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
    m_server.addPublishedFile(hashOf(published), m_dir.filePath("movie.torrent"),
                              m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));

    // Paths that have become something other than a regular file, and a .torrent too large.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath("device")));
    m_server.addPublishedFile(hashOf(fifo), m_dir.filePath("fifo"), m_dir.filePath("fifo"), FileIdentity::ofPath(m_dir.filePath("fifo")));
    m_server.addPublishedFile(hashOf(device), m_dir.filePath("device"), m_dir.filePath("device"), FileIdentity::ofPath(m_dir.filePath("device")));
    const QString big = m_dir.filePath("big.torrent");
    QVERIFY(writeFile(big, QByteArray()));
    QVERIFY(QFile::resize(big, 8000001));
    m_server.addPublishedFile(hashOf(bigTorrent), big, m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
}

void TestHttpServer::stopWithoutStart()
{
    TcpServerThread server;
    server.stop();
    server.stop();
    QVERIFY(!server.isRunning());
    server.addPublishedFile(hashOf(published), "/x.torrent", "/x.mp4", FileIdentity::ofPath("/x.mp4"));
    server.removePublishedFile(hashOf(published));
}

void TestHttpServer::portText()
{
    // Only the low 16 bits of the number count.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    TcpServerThread server;
    server.start(QByteArray::number(port + 65536));
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(server.listeningPort(), port);
    QCOMPARE(server.serverPort(), QByteArray::number(port + 65536));
    QCOMPARE(exchange(port, getRequest("/")).received, badRequest);
    server.stop();
    QVERIFY(!server.isRunning());
    QVERIFY(refusesConnections(port));

    // No leading digits: the system picks the port.
    server.start("http");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QVERIFY(server.listeningPort() != 0);
}

void TestHttpServer::portInUse()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
    LogCapture log;
    TcpServerThread server;
    server.start(QByteArray::number(other.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Http server closing..."), 10000);
    QVERIFY(!server.isRunning());
    QCOMPARE(server.listeningPort(), quint16(0));
    // The owner can tell a failed start from one still under way, and why.
    QCOMPARE(server.listenError(), QStringLiteral("Address already in use"));
    server.stop();
    QCOMPARE(server.listenError(), QString());

    // A later start that can listen clears it.
    server.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(server.listenError(), QString());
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
    QTest::newRow("HEAD gets the header only") << QByteArray("HEAD " + file + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n")
                                               << fileHeader("206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/100000\r\n")
                                               << 0 << 0;
    QTest::newRow("HEAD of the whole file") << QByteArray("HEAD " + file + " HTTP/1.1\r\n\r\n")
                                            << fileHeader("200 OK\r\nContent-Length: 100000\r\n") << 0 << 0;
    QTest::newRow("HEAD of metadata") << QByteArray("HEAD /" + published + "/TORRENT HTTP/1.1\r\n\r\n")
                                      << torrentHeader("200 OK\r\nContent-Length: 700\r\n") << -1 << 0;
    QTest::newRow("HEAD of an unknown info-hash") << QByteArray("HEAD /" + QByteArray(40, 'A') + " HTTP/1.1\r\n\r\n")
                                                  << headerOf(notFound) << 0 << 0;
    QTest::newRow("HEAD of no info-hash") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << headerOf(badRequest) << 0 << 0;
    QTest::newRow("several ranges") << getRequest(file, "Range: bytes=0-1,5-9\r\n")
                                    << fileHeader("200 OK\r\nContent-Length: 100000\r\n") << 0 << 100000;
    QTest::newRow("range not a number") << getRequest(file, "Range: bytes=abc-10\r\n")
                                        << fileHeader("200 OK\r\nContent-Length: 100000\r\n") << 0 << 100000;
    QTest::newRow("a FIFO in place of the file") << getRequest("/" + fifo + "/movie.mp4") << notFound << 0 << 0;
    QTest::newRow("a device in place of the file") << getRequest("/" + device + "/movie.mp4") << notFound << 0 << 0;
    QTest::newRow("a FIFO in place of the .torrent") << getRequest("/" + fifo + "/TORRENT") << notFound << 0 << 0;
    QTest::newRow(".torrent above 8 MB") << getRequest("/" + bigTorrent + "/TORRENT") << notFound << 0 << 0;
    QTest::newRow("POST with a body") << QByteArray("POST " + file + " HTTP/1.1\r\nContent-Length: 4\r\nRange: bytes=5-9\r\n\r\nbody")
                                      << fileHeader("206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 5-9/100000\r\n")
                                      << 5 << 5;
    QTest::newRow("unknown info-hash") << getRequest("/" + QByteArray(40, 'A') + "/movie.mp4") << notFound << 0 << 0;
    QTest::newRow("forty z's") << getRequest("/" + QByteArray(40, 'z')) << notFound << 0 << 0;
    QTest::newRow("root") << getRequest("/") << badRequest << 0 << 0;
    QTest::newRow("favicon") << getRequest("/favicon.ico") << badRequest << 0 << 0;
    QTest::newRow("metadata") << getRequest("/" + published + "/TORRENT", "Range: bytes=0-9\r\n")
                              << torrentHeader("200 OK\r\nContent-Length: 700\r\n") << -1 << 700;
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
    const quint64 before = m_server.bytesSent();
    QVERIFY(exchange(m_port, getRequest("/")).closedByServer);
    QVERIFY(exchange(m_port, getRequest("/" + QByteArray(40, 'C'))).closedByServer);
    QVERIFY(exchange(m_port, getRequest("/" + published + "/TORRENT")).closedByServer);
    QCOMPARE(m_server.bytesSent(), before);
    QVERIFY(exchange(m_port, getRequest("/" + published + "/m", "Range: bytes=10-1033\r\n")).closedByServer);
    QCOMPARE(m_server.bytesSent(), before + 1024);

    // The counter belongs to the server object, not to one run of it; another one counts its own.
    TcpServerThread other;
    other.addPublishedFile(hashOf(published), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    quint16 port = startServer(other);
    QVERIFY(port != 0);
    QVERIFY(exchange(port, getRequest("/" + published + "/m", "Range: bytes=0-9\r\n")).closedByServer);
    other.stop();
    QCOMPARE(other.bytesSent(), quint64(10));
    port = startServer(other);
    QVERIFY(port != 0);
    QCOMPARE(other.bytesSent(), quint64(10));
    QCOMPARE(m_server.bytesSent(), before + 1024);
}

void TestHttpServer::fileShrinksWhileSent()
{
    // Larger than what the socket buffers on both sides can hold, so the server is still
    // sending when the file shrinks.
    const QByteArray content = randomBytes(48 * 1024 * 1024, 23);
    const QString path = m_dir.filePath("shrinking.mp4");
    QVERIFY(writeFile(path, content));
    m_server.addPublishedFile(hashOf(shrinking), m_dir.filePath("none.torrent"), path, FileIdentity::ofPath(path));

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY(socket.waitForConnected(5000));
    const quint64 sentBefore = m_server.bytesSent();
    socket.write(getRequest("/" + shrinking + "/movie.mp4"));
    QVERIFY(socket.waitForBytesWritten(5000));
    // The client reads nothing until the server waits on the full socket buffers. Bytes the
    // kernel already holds are taken from the file's pages as they leave, so the file shrinks
    // to beyond what it holds: everything up to the new end arrives as it was.
    quint64 queued = 0;
    QVERIFY(waitUntil([&] {
        const quint64 now = m_server.bytesSent() - sentBefore;
        const bool settled = now > 0 && now == queued;
        queued = now;
        QThread::msleep(200);
        return settled;
    }));
    const qint64 shrunk = qint64(queued) + 8 * 1024 * 1024;
    QVERIFY(shrunk < content.size());
    QVERIFY(QFile::resize(path, shrunk));

    QByteArray received;
    const QDeadlineTimer deadline(30000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(1000);
        received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(headerOf(received).contains("Content-Length: 50331648\r\n"));
    // The answer ends once the change is seen, after the run under way at the latest: the
    // client gets fewer bytes than announced, each of them as it was.
    const QByteArray body = bodyOf(received);
    QVERIFY(body.size() >= qint64(queued) && body.size() <= shrunk);
    QVERIFY(body == content.left(body.size()));
    QCOMPARE(m_server.bytesSent() - sentBefore, quint64(body.size()));
}

void TestHttpServer::halfClosedClientGetsTheWholeAnswer()
{
    // The client shuts its sending side down right after its request, as some do.
    const int fd = connectClient(m_port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, getRequest("/" + published + "/movie.mp4")));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    const QByteArray answer = receiveAll(fd);
    ::close(fd);
    QCOMPARE(headerOf(answer), fileHeader("200 OK\r\nContent-Length: 100000\r\n"));
    QVERIFY(bodyOf(answer) == m_movie);
}

void TestHttpServer::resetMidBodyReleasesTheFile()
{
    // Far more than the socket buffers hold, so the answer is still being sent at the reset.
    const QString path = m_dir.filePath("reset.mp4");
    QVERIFY(writeFile(path, randomBytes(64 * 1024 * 1024, 24)));
    m_server.addPublishedFile(hashOf(resetStorm), m_dir.filePath("none.torrent"), path, FileIdentity::ofPath(path));
    const qsizetype idle = openDescriptors();
    const int live = m_server.liveConnections();

    const int fd = connectClient(m_port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, getRequest("/" + resetStorm + "/movie.mp4")));
    QVERIFY(receiveAll(fd, 256 * 1024).size() == 256 * 1024);
    // Client socket, server socket and the open file.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), idle + 3, 5000);
    resetAndClose(fd);
    // Well before the idle check (10 s) could have closed it: the file, the socket and the
    // connection object go at once.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), idle, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.liveConnections(), live, 5000);
}

void TestHttpServer::unsentQueueFollowsTheAnswer()
{
    // A player that stops reading early in a long answer: its socket keeps at most about a
    // mebibyte waiting to be sent, not as much as the socket's send buffer can grow to.
    const QString path = m_dir.filePath("paused.mp4");
    QVERIFY(writeFile(path, QByteArray()));
    QVERIFY(QFile::resize(path, 64 * 1024 * 1024));
    m_server.addPublishedFile(hashOf(paused), m_dir.filePath("none.torrent"), path, FileIdentity::ofPath(path));

    const int fd = connectClient(m_port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, getRequest("/" + paused + "/movie.mp4")));
    int server = -1;
    QTRY_VERIFY_WITH_TIMEOUT((server = serverEndOf(fd)) >= 0 && unsentBytes(server) > 0, 5000);
    // The server has filled what it may; give it time to try for more.
    QTest::qWait(500);
    const int unsent = unsentBytes(server);
    QVERIFY2(unsent > 0 && unsent <= TcpServer::MaxUnsentBytes + 256 * 1024, QByteArray::number(unsent).constData());

    // Once the answer has streamed a few mebibytes the limit is lifted (0: the system's own).
    QCOMPARE(receiveAll(fd, HttpConnection::DeepQueueAfter + 1024 * 1024).size(), HttpConnection::DeepQueueAfter + 1024 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(notSentLowWatermark(server), 0, 5000);
    resetAndClose(fd);
}

void TestHttpServer::requestSentLateIsAnswered()
{
    // The server takes connections over once their request has arrived; a client that takes
    // its time after connecting is answered all the same.
    const int fd = connectClient(m_port);
    QVERIFY(fd >= 0);
    QTest::qWait(2500);
    QVERIFY(sendAll(fd, getRequest("/" + published + "/movie.mp4", "Range: bytes=10-19\r\n")));
    const QByteArray answer = receiveAll(fd);
    ::close(fd);
    QVERIFY(bodyOf(answer) == m_movie.mid(10, 10));
}

void TestHttpServer::rangeAcross4GiB()
{
    // A sparse file just over 4 GiB with bytes written on both sides of 2^32.
    const qint64 boundary = qint64(1) << 32;
    const QString path = m_dir.filePath("large.mp4");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(boundary + 1000));
    const QByteArray around = randomBytes(20, 25);
    QVERIFY(file.seek(boundary - 10));
    QCOMPARE(file.write(around), qint64(around.size()));
    file.close();
    m_server.addPublishedFile(hashOf(beyond4GiB), m_dir.filePath("none.torrent"), path, FileIdentity::ofPath(path));

    const QByteArray target = "/" + beyond4GiB + "/movie.mp4";
    Exchange result = exchange(m_port, getRequest(target, "Range: bytes=4294967286-4294967305\r\n"));
    QVERIFY(result.closedByServer);
    QCOMPARE(headerOf(result.received),
             fileHeader("206 Partial Content\r\nContent-Length: 20\r\nContent-Range: bytes 4294967286-4294967305/4294968296\r\n"));
    QCOMPARE(bodyOf(result.received), around);

    // To the end of the file, past the boundary.
    result = exchange(m_port, getRequest(target, "Range: bytes=4294967286-\r\n"));
    QCOMPARE(headerOf(result.received),
             fileHeader("206 Partial Content\r\nContent-Length: 1010\r\nContent-Range: bytes 4294967286-4294968295/4294968296\r\n"));
    QCOMPARE(bodyOf(result.received), around + QByteArray(990, '\0'));
}

void TestHttpServer::restartOnAnotherPort()
{
    TcpServerThread server;
    const quint16 first = startServer(server);
    QVERIFY(first != 0);
    const int live = server.liveConnections();
    QTcpSocket waiting;
    waiting.connectToHost(QStringLiteral("127.0.0.1"), first);
    QVERIFY(waiting.waitForConnected(5000));
    waiting.write("GET / HT");
    QVERIFY(waiting.waitForBytesWritten(5000));
    QTRY_VERIFY_WITH_TIMEOUT(server.liveConnections() > live, 5000);

    const quint16 second = freePort();
    server.start(QByteArray::number(second));
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(server.listeningPort(), second);
    // The old loop took its connections along.
    QVERIFY(waiting.state() == QAbstractSocket::UnconnectedState || !waiting.waitForReadyRead(5000));
    QCOMPARE(waiting.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(refusesConnections(first));
    QCOMPARE(exchange(second, getRequest("/")).received, badRequest);
}

void TestHttpServer::publishedWhileStoppedIsServed()
{
    // Announced to a server that has never run: served from its first start on.
    const QByteArray target = "/" + announcedLate + "/movie.mp4";
    TcpServerThread server;
    server.addPublishedFile(hashOf(announcedLate), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    const quint16 port = startServer(server);
    QVERIFY(port != 0);
    QCOMPARE(bodyOf(exchange(port, getRequest(target, "Range: bytes=0-9\r\n")).received), m_movie.left(10));
    QCOMPARE(bodyOf(exchange(port, getRequest("/" + announcedLate + "/TORRENT")).received), m_torrent);

    // The record outlives the server: a restart still knows the file, and one announced
    // while it was stopped.
    server.stop();
    server.addPublishedFile(hashOf(whileStopped), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    const quint16 again = startServer(server);
    QVERIFY(again != 0);
    QCOMPARE(bodyOf(exchange(again, getRequest(target, "Range: bytes=0-9\r\n")).received), m_movie.left(10));
    QCOMPARE(bodyOf(exchange(again, getRequest("/" + whileStopped + "/m", "Range: bytes=10-19\r\n")).received),
             m_movie.mid(10, 10));

    // So is one announced while a start failed, once a start succeeds.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
    server.start(QByteArray::number(other.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(!server.listenError().isEmpty(), 10000);
    server.addPublishedFile(hashOf(whileFailed), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    const quint16 third = startServer(server);
    QVERIFY(third != 0);
    QCOMPARE(bodyOf(exchange(third, getRequest("/" + whileFailed + "/m", "Range: bytes=20-29\r\n")).received),
             m_movie.mid(20, 10));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
