#include "ProgramSandbox.h"
#include "TestPorts.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

constexpr int deadlineMs = 20000;

} // namespace

// The program as the operator runs it: each instance is a copy of the binary in a
// program folder of its own, and all of them share the sandbox's temporary folder, where
// the single-instance lock and socket live.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondLaunchForwardsItsCommandLine();
    void exitSignalsShutDownInOrder_data();
    void exitSignalsShutDownInOrder();
    void staleLockOfAKilledInstanceDoesNotBlock();
    void servesHttpOnItsPort();

private:
    std::unique_ptr<ProgramSandbox> sandbox;
};

void TestStartup::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
}

void TestStartup::cleanup()
{
    sandbox.reset();
}

void TestStartup::secondLaunchForwardsItsCommandLine()
{
    ProgramProcess *first = sandbox->start(sandbox->makeProgramFolder());
    QVERIFY2(sandbox->waitUntilServing(first), first->tail().constData());

    const QString second = sandbox->makeProgramFolder();
    const ProgramSandbox::Launch launch = sandbox->launch(second, {QStringLiteral("arg1"), QStringLiteral("arg2")});
    QVERIFY2(launch.finished && launch.exitCode == 0, launch.describe().constData());

    // One message: the second launch's program path, then its arguments, one per line.
    const QByteArray expected = (second + "/zrim-source-server\\narg1\\narg2").toUtf8();
    QVERIFY2(first->waitForLog(expected, deadlineMs) >= 0, first->tail().constData());
    QVERIFY(!QFile::exists(second + "/metadata"));
    QVERIFY(!QFile::exists(second + "/downloads"));
    QVERIFY(first->isRunning());
}

void TestStartup::exitSignalsShutDownInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("Catching SIGTERM, exiting cleanly");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("Catching SIGINT, exiting cleanly");
}

void TestStartup::exitSignalsShutDownInOrder()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, line);
    const QString folder = sandbox->makeProgramFolder();
    ProgramProcess *instance = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(instance), instance->tail().constData());

    QCOMPARE(::kill(pid_t(instance->processId()), signal), 0);

    QVERIFY2(instance->waitForEnd(deadlineMs), instance->tail().constData());
    QVERIFY(!instance->crashed());
    QCOMPARE(instance->exitCode(), 0);
    const QByteArray log = instance->log();
    QCOMPARE(log.count(line), 1);
    // The normal shutdown ran after it: the engine saved its session state.
    QVERIFY2(log.indexOf("closing session") > log.indexOf(line), log.constData());
    QVERIFY(QFile::exists(folder + "/metadata/.ses_state"));
}

void TestStartup::staleLockOfAKilledInstanceDoesNotBlock()
{
    ProgramProcess *killed = sandbox->start(sandbox->makeProgramFolder());
    QVERIFY2(sandbox->waitUntilServing(killed), killed->tail().constData());
    killed->kill();
    QVERIFY(QFile::exists(sandbox->socketPath()));

    // Serving means a socket of its own, not the one the killed instance left behind.
    ProgramProcess *next = sandbox->start(sandbox->makeProgramFolder());
    QVERIFY2(sandbox->waitUntilServing(next), next->tail().constData());
    const ProgramSandbox::Launch launch = sandbox->launch(sandbox->makeProgramFolder(), {QStringLiteral("arg")});
    QVERIFY2(launch.finished && launch.exitCode == 0, launch.describe().constData());
    QVERIFY(next->isRunning());
}

void TestStartup::servesHttpOnItsPort()
{
    const quint16 port = quint16(TestPorts::take());
    ProgramProcess *instance = sandbox->start(sandbox->makeProgramFolder({{QStringLiteral("httpport"), port}}));
    QVERIFY2(sandbox->waitUntilServing(instance), instance->tail().constData());

    // Nothing is published yet, so any path gets the fixed 400 answer.
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, port);
            if (!client.waitForConnected(1000))
                return false;
            client.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
            while (client.waitForReadyRead(2000))
                answer += client.readAll();
            return !answer.isEmpty();
        }(),
        deadlineMs);
    QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
