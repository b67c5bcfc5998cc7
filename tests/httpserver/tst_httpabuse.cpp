#include "HttpTestSupport.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/TcpServerThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace HttpTest;

namespace {

const QByteArray published = "3000000000000000000000000000000000000001";

// An open-file limit that leaves exactly free descriptors to open: new descriptors get the
// lowest free numbers, which must lie below the limit.
rlim_t limitLeaving(int free)
{
    std::vector<int> taken;
    for (int i = 0; i <= free; ++i)
        taken.push_back(::dup(0));
    for (const int fd : taken)
        ::close(fd);
    return rlim_t(taken.back());
}

// Heap bytes in use (not what the allocator keeps for later).
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// One request on a plain socket, the whole answer until the server closes.
QByteArray request(int fd, const QByteArray &bytes)
{
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        return QByteArray();
    QByteArray received;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, n);
    return received;
}

void resetAndClose(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// Runs in a child process: opens count connections and sends each a header one byte at a
// time, a byte per connection every interval, for at most seconds. It starts when go is
// readable. Only plain system calls: the child of a threaded process may use nothing else.
[[noreturn]] void trickleClients(int go, quint16 port, int count, int intervalMs, int seconds)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    char byte = 0;
    if (::read(go, &byte, 1) != 1)
        ::_exit(1);
    static int fds[20000];
    count = count > 20000 ? 20000 : count;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fds[i] >= 0)
            ::connect(fds[i], reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    static const char header[] = "GET / HTTP/1.1\r\nX-Trickle: ";
    for (int round = 0; round * intervalMs < seconds * 1000; ++round) {
        const char next = round < int(sizeof header) - 1 ? header[round] : 'x';
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0 && ::send(fds[i], &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN
                && errno != ENOTCONN && errno != EINPROGRESS) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
        ::poll(nullptr, 0, intervalMs);
    }
    ::_exit(0);
}

// Sets the open-file limit for as long as it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

// Clients that try to wear the server down, over real sockets. Runs alone in its process:
// it lowers the process's open-file limit.
class TestHttpAbuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tricklingClientsDoNotLockPlayersOut();
    void resetStormLeavesNothingBehind();
    void fileThatCannotBeOpenedNow();

private:
    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(4 * 1024 * 1024, 31);
    TcpServerThread m_server;
    quint16 m_port = 0;
};

void TestHttpAbuse::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("movie.mp4"), m_movie));
    m_server.addPublishedFile(hashOf(published), m_dir.filePath("none.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
}

void TestHttpAbuse::tricklingClientsDoNotLockPlayersOut()
{
    // 1,500 clients trickle their headers, far more than the server's 250 free descriptors.
    LogCapture log;
    int go[2];
    QCOMPARE(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        trickleClients(go[0], m_port, 1500, 1000, 60);
    ::close(go[0]);
    const auto stopChild = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });

    {
        const DescriptorLimit limit(limitLeaving(250));
        QVERIFY(limit.isSet());
        QCOMPARE(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        // The table fills up.
        QVERIFY(waitUntil([&] { return log.contains("descriptors running out") || log.contains("Too many open files"); },
                          20000));

        // A real player still gets its answer.
        int fd = -1;
        QElapsedTimer answered;
        answered.start();
        QVERIFY(waitUntil([&] { return (fd = connectClient(m_port)) >= 0; }, 10000));
        const QByteArray answer = request(fd, getRequest("/" + published + "/movie.mp4", "Range: bytes=1000-1999\r\n"));
        ::close(fd);
        std::fprintf(stderr, "answered while the table was full, in %lld ms\n", answered.elapsed());
        QCOMPARE(headerOf(answer), fileHeader("206 Partial Content\r\nContent-Length: 1000\r\nContent-Range: bytes 1000-1999/4194304\r\n"));
        QVERIFY(bodyOf(answer) == m_movie.mid(1000, 1000));
    }
}

void TestHttpAbuse::resetStormLeavesNothingBehind()
{
    // Players that seek: each asks for a range, reads a little of it and resets. Afterwards
    // the server holds what it held before: no descriptor, no connection, no heap.
    const auto storm = [&](int players) {
        for (int i = 0; i < players; ++i) {
            const int fd = connectClient(m_port);
            if (fd < 0)
                return false;
            const QByteArray get = getRequest("/" + published + "/movie.mp4", "Range: bytes=" + QByteArray::number(i * 997) + "-\r\n");
            char buffer[4096];
            if (::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL) != get.size() || ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                ::close(fd);
                return false;
            }
            resetAndClose(fd);
        }
        return true;
    };
    // A first round warms up whatever the process sets up once.
    QVERIFY(storm(200));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.liveConnections(), 0, 5000);
    const qsizetype idleDescriptors = openDescriptors();
    const qint64 idleHeap = heapInUse();

    QVERIFY(storm(3000));
    // Well before any idle check (10 s) could have closed them.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.liveConnections(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), idleDescriptors, 5000);
    const qint64 grown = heapInUse() - idleHeap;
    QVERIFY2(grown < 256 * 1024, QByteArray::number(grown).constData());
}

void TestHttpAbuse::fileThatCannotBeOpenedNow()
{
    // Room for the client's socket and the server's, none for the file: 503, not 404.
    const QByteArray serviceUnavailable("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 105\r\n"
                                        "Content-Type: text/html\r\nServer: Nginx\r\n\r\n"
                                        "<html><head><title>Service Unavailable</title></head>"
                                        "<body><h1>503 Service Unavailable</h1></body></html>");
    QByteArray answer;
    {
        const DescriptorLimit limit(limitLeaving(2));
        QVERIFY(limit.isSet());
        const int fd = connectClient(m_port);
        QVERIFY(fd >= 0);
        answer = request(fd, getRequest("/" + published + "/movie.mp4"));
        ::close(fd);
    }
    QCOMPARE(answer, serviceUnavailable);
    // With descriptors back, the same request is answered.
    const Exchange again = exchange(m_port, getRequest("/" + published + "/movie.mp4", "Range: bytes=0-9\r\n"));
    QCOMPARE(bodyOf(again.received), m_movie.left(10));
}

QTEST_GUILESS_MAIN(TestHttpAbuse)
#include "tst_httpabuse.moc"
