#include "HttpTestSupport.h"

#include "httpserver/TcpServerThread.h"

#include <QDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace HttpTest;

// Runs alone in its process: it lowers the process's open-file limit.
class TestHttpDescriptors : public QObject
{
    Q_OBJECT

private slots:
    void startRaisesTheLimit();
    void recoversWhenDescriptorsRunOut();
};

void TestHttpDescriptors::startRaisesTheLimit()
{
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = std::min<rlim_t>(hard, rlim_t(openDescriptors() + 64));
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);

    TcpServerThread server;
    QVERIFY(startServer(server) != 0);
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(limit.rlim_cur, hard);
}

void TestHttpDescriptors::recoversWhenDescriptorsRunOut()
{
    LogCapture log;
    TcpServerThread server;
    const quint16 port = startServer(server);
    QVERIFY(port != 0);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(openDescriptors() + 40);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);

    // The process takes every descriptor left, then frees one for a client: its connection
    // waits in the listen queue and the server has no descriptor to accept it with. (Clients
    // alone race the server, which may have accepted the last of them before the table fills.)
    std::vector<int> held;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && held.size() < 1000; fd = ::open("/dev/null", O_RDONLY))
        held.push_back(fd);
    const bool tableFilled = !held.empty() && held.size() < 1000;
    if (!held.empty()) {
        ::close(held.back());
        held.pop_back();
    }
    const int client = connectClient(port);
    const bool exhausted = client >= 0 && waitUntil([&] { return log.contains("Too many open files"); });

    for (const int fd : held)
        ::close(fd);
    if (client >= 0)
        ::close(client);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(tableFilled);
    QVERIFY(client >= 0);
    QVERIFY(exhausted);

    // Still serving once descriptors are free again.
    QCOMPARE(exchange(port, getRequest("/")).received, badRequest);
}

QTEST_GUILESS_MAIN(TestHttpDescriptors)
#include "tst_httpdescriptors.moc"
