#pragma once

// Small helpers shared by the HTTP server tests: log capture, fixture files, raw exchanges.

#include <QByteArray>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QtGlobal>

#include "httpserver/TcpServerThread.h"
#include "util/InfoHash.h"

#include <algorithm>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace HttpTest {

// Collects every debug and warning line of the process (from any thread) while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList all() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    bool contains(const QString &text) const { return count(text) > 0; }
    qsizetype count(const QString &text) const
    {
        QMutexLocker lock(&mutex());
        qsizetype n = 0;
        for (const QString &line : std::as_const(lines()))
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }

    QtMessageHandler m_previous = nullptr;
};

// size pseudo-random bytes, the same for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The whole file; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the server sent on one connection until it closed it.
struct Exchange
{
    QByteArray received;
    bool closedByServer = false;
};

// Connects to 127.0.0.1:port, sends the request (in pieces of chunk bytes when chunk > 0)
// and reads until the server closes the connection or the deadline passes.
inline Exchange exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000, qsizetype chunk = 0)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return result;
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(request.size(), 1);
    for (qsizetype at = 0; at < request.size(); at += step) {
        socket.write(request.mid(at, step));
        socket.waitForBytesWritten(timeoutMs);
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            result.closedByServer = true;
            break;
        }
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
        result.received += socket.readAll();
    }
    return result;
}

// The info-hash of a text of 40 hexadecimal digits.
inline lt::sha1_hash hashOf(const QByteArray &text)
{
    return hashFromText(QString::fromLatin1(text));
}

// The fixed answers of the server, byte for byte.
inline const QByteArray notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html\r\n"
                                 "Server: Microsoft-IIS/6.0\r\n\r\n<html><head><title>Not Found</title></head>"
                                 "<body><h1>404 Not Found</h1></body></html>");
inline const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\n"
                                   "Server: Nginx\r\n\r\n<html><head><title>Bad Request</title></head>"
                                   "<body><h1>400 Bad Request</h1></body></html>");

// The header of a file answer: the status line and range fields given, then the fixed fields
// with the media type of the published file.
inline QByteArray fileHeader(const QByteArray &statusAndRange, const QByteArray &mediaType = "video/mp4")
{
    return "HTTP/1.1 " + statusAndRange + "Accept-Ranges: bytes\r\ncontent-type: " + mediaType
        + "\r\nServer: Nginx\r\nConnection: Close\r\n\r\n";
}

// The header of a .torrent answer.
inline QByteArray torrentHeader(const QByteArray &status)
{
    return fileHeader(status, "application/x-bittorrent");
}

// The header part of an answer (up to and including the blank line).
inline QByteArray headerOf(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? answer : answer.left(end + 4);
}

inline QByteArray bodyOf(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

inline QByteArray getRequest(const QByteArray &target, const QByteArray &extraFields = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraFields + "\r\n";
}

// Polls the condition until it holds or the deadline passes; returns whether it held.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Starts the server on a port the system picks; the port it listens on, 0 if it did not start.
inline quint16 startServer(TcpServerThread &server)
{
    server.start("0");
    if (!waitUntil([&] { return server.isRunning(); }))
        return 0;
    return server.listeningPort();
}

// Descriptors this process has open.
inline qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// A plain blocking client socket connected to 127.0.0.1:port (reads give up after 10 s),
// or -1 when it cannot be had (no descriptor left, refused).
inline int connectClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Reads until the peer closes (or an error or the receive time-out), at most limit bytes.
inline QByteArray receiveAll(int fd, qsizetype limit = 1 << 30)
{
    QByteArray received;
    char buffer[65536];
    while (received.size() < limit) {
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, limit - received.size())), 0);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

// A client that takes the answer only as it reads: a small receive buffer, set before the
// connection so that the window stays small.
class SlowReader
{
public:
    explicit SlowReader(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int buffer = 8192;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    SlowReader(const SlowReader &) = delete;
    SlowReader &operator=(const SlowReader &) = delete;
    ~SlowReader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isConnected() const { return fd >= 0; }
    bool ask(const QByteArray &request) { return sendAll(fd, request); }
    // Reads count bytes (fewer when the answer ends first).
    QByteArray read(qsizetype count) { return receiveAll(fd, count); }

private:
    int fd = -1;
};

} // namespace HttpTest
