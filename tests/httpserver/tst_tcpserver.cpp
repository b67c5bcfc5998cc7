/*
 * These tests drive timers on a bare connection inside a local Asio loop, and check how port text
 * becomes a 16-bit number. The timer tests run the loop until it has no work left, so a finished
 * loop together with the recorded ids shows which waits really completed. The last test destroys
 * the loop with a wait still pending, and checks that the connection's lifetime ends with it.
 */
#include "httpserver/TcpConnectionBase.h"
#include "httpserver/TcpServer.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A connection that only records its timers; the server's own connections are HTTP ones.
class TimerConnection : public TcpConnectionBase
{
public:
    using TcpConnectionBase::TcpConnectionBase;
    using TcpConnectionBase::startTimer;

    QList<unsigned> completed;
    int restarts = 0;

protected:
    void readCompleted(std::size_t) override {}
    void writeCompleted(std::size_t) override {}
    void timerCompleted(unsigned id) override
    {
        completed.append(id);
        // The restart happens inside the completion, so it works only if the id no longer counts
        // as pending by then. With restarts at 2, one start gives three completions.
        if (restarts > 0) {
            --restarts;
            startTimer(1ms, id);
        }
    }
};

} // namespace

class TestTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void portFromText_data();
    void portFromText();
    void pendingTimerIsKept();
    void timerRestartsUnderItsId();
    void loopDestructionReleasesConnection();
};

void TestTcpServer::portFromText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port");

    QTest::newRow("plain") << QByteArray("3200") << 3200;
    // 68736 - 65536 = 3200.
    QTest::newRow("low 16 bits") << QByteArray("68736") << 3200;
    QTest::newRow("leading blanks and plus") << QByteArray("  +8080") << 8080;
    QTest::newRow("trailing text") << QByteArray("81abc") << 81;
    QTest::newRow("no leading digits") << QByteArray("http") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("negative wraps") << QByteArray("-1") << 65535;
    // The text is 2^64 + 1, so only 1 remains in the low 16 bits.
    QTest::newRow("huge keeps low bits") << QByteArray("18446744073709551617") << 1;
}

void TestTcpServer::portFromText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    QCOMPARE(int(TcpServer::portFromText(text)), port);
}

void TestTcpServer::pendingTimerIsKept()
{
    boost::asio::io_context loop;
    auto connection = std::make_shared<TimerConnection>(loop);
    connection->startTimer(10ms, 2);
    // Ignored: timer 2 is pending. Had it replaced the first, the loop would wait an hour.
    connection->startTimer(1h, 2);
    connection->startTimer(20ms, 3);
    loop.run_for(30s);
    // The loop counts as stopped only if it ran out of work; reaching the 30 s limit with a wait
    // outstanding leaves it unstopped and fails here.
    QVERIFY(loop.stopped());
    QCOMPARE(connection->completed, (QList<unsigned>{2, 3}));
}

void TestTcpServer::timerRestartsUnderItsId()
{
    boost::asio::io_context loop;
    auto connection = std::make_shared<TimerConnection>(loop);
    connection->restarts = 2;
    connection->startTimer(1ms, 2);
    loop.run_for(30s);
    QVERIFY(loop.stopped());
    QCOMPARE(connection->completed, (QList<unsigned>{2, 2, 2}));
}

void TestTcpServer::loopDestructionReleasesConnection()
{
    // A weak pointer, so that watching does not itself extend the lifetime under test.
    std::weak_ptr<TimerConnection> watcher;
    {
        auto loop = std::make_unique<boost::asio::io_context>();
        auto connection = std::make_shared<TimerConnection>(*loop);
        watcher = connection;
        connection->startTimer(1h, 2);
        connection.reset();
        // The pending wait keeps it alive ...
        QVERIFY(!watcher.expired());
        loop.reset();
    }
    // ... until the loop goes, without a completion.
    QVERIFY(watcher.expired());
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
