#include "ProgramSandbox.h"
#include "TestPorts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int deadlineMs = 20000;

} // namespace

// The program as the operator runs it: a copy of the binary in a program folder, one
// instance per program folder (its lock and socket live in the folder's metadata/), and
// later launches of the same copy.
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
    void pollersNeverKeepAStartFromStarting();
    void failedListenEndsTheStart();
    void longProgramFolderPathServes();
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
    const QString folder = sandbox->makeProgramFolder();
    ProgramProcess *first = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(first), first->tail().constData());

    const ProgramSandbox::Launch launch = sandbox->launch(folder, {QStringLiteral("arg1"), QStringLiteral("arg2")});
    QVERIFY2(launch.finished && launch.exitCode == 0, launch.describe().constData());

    // One message: the second launch's program path, then its arguments, one per line.
    const QByteArray expected = (folder + "/zrim-source-server\\narg1\\narg2").toUtf8();
    QVERIFY2(first->waitForLog(expected, deadlineMs) >= 0, first->tail().constData());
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
    // The handler's and the engine's debug lines tell the order.
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("DebugLog"), true}});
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
    const QString folder = sandbox->makeProgramFolder();
    ProgramProcess *killed = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(killed), killed->tail().constData());
    killed->kill();
    QVERIFY(QFile::exists(folder + "/metadata/instance.lock"));
    QVERIFY(QFile::exists(ProgramSandbox::socketPath(folder)));

    // Serving means a socket of its own, not the one the killed instance left behind.
    ProgramProcess *next = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(next), next->tail().constData());
    const ProgramSandbox::Launch launch = sandbox->launch(folder, {QStringLiteral("arg")});
    QVERIFY2(launch.finished && launch.exitCode == 0, launch.describe().constData());
    QVERIFY(next->isRunning());
}

// Commands never take the instance lock: shells that poll --status all the time cannot make
// a start believe that an instance runs.
void TestStartup::pollersNeverKeepAStartFromStarting()
{
    const QString folder = sandbox->makeProgramFolder();
    std::vector<std::unique_ptr<QProcess>> pollers;
    for (int i = 0; i < 3; ++i) {
        auto &poller = pollers.emplace_back(std::make_unique<QProcess>());
        poller->setProcessEnvironment(sandbox->environment().environment());
        poller->setStandardOutputFile(QProcess::nullDevice());
        poller->setStandardErrorFile(QProcess::nullDevice());
        poller->start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("while :; do \"$0\" --status; done"),
                                             folder + QStringLiteral("/zrim-source-server")});
        QVERIFY(poller->waitForStarted());
    }
    for (int start = 0; start < 10; ++start) {
        ProgramProcess *run = sandbox->start(folder);
        QVERIFY2(sandbox->waitUntilServing(run), (QByteArray::number(start) + ": " + run->tail()).constData());
        QVERIFY2(run->terminate(deadlineMs), run->tail().constData());
    }
    for (auto &poller : pollers) {
        poller->kill();
        poller->waitForFinished();
    }
}

void TestStartup::failedListenEndsTheStart()
{
    const QString folder = sandbox->makeProgramFolder();
    // A folder where the socket belongs cannot be removed to make room for it.
    QVERIFY(QDir().mkpath(ProgramSandbox::socketPath(folder) + "/kept"));

    ProgramProcess *run = sandbox->start(folder);
    QVERIFY2(run->waitForEnd(deadlineMs), run->tail().constData());
    QVERIFY(!run->crashed());
    QCOMPARE(run->exitCode(), 1);
    const QByteArray expected = "Cannot listen for commands on " + ProgramSandbox::socketPath(folder).toUtf8()
        + ": Is a directory\n";
    QVERIFY2(run->log().contains(expected), run->tail().constData());
    // It ended before the engine was made.
    QVERIFY(!QFile::exists(folder + "/metadata/.ses_state"));
}

// A socket's address holds 108 bytes, far less than a path may have.
void TestStartup::longProgramFolderPathServes()
{
    const QString folder = sandbox->path(QStringLiteral("a program folder whose path is longer than any socket address")
                                         + QStringLiteral("/and it goes on and on, one level deeper/zrim"));
    QVERIFY(folder.toUtf8().size() > 120);
    QCOMPARE(sandbox->makeProgramFolder({}, folder), folder);
    ProgramProcess *run = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(run), run->tail().constData());
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")});
    QVERIFY2(status.finished && status.exitCode == 0, status.describe().constData());
    QVERIFY2(status.output.contains("public directories: 0"), status.describe().constData());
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
