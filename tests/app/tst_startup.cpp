#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int deadlineMs = 20000;

// A file's identity: its inode alone is not enough, as a file made right after another
// was deleted may get the same number.
struct FileIdentity
{
    ino_t inode = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

FileIdentity identityOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

} // namespace

// The program as the operator runs it: each instance is a copy of the binary in a
// program folder of its own, and all of them share one private temporary folder, where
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
    QString makeProgramFolder(quint16 httpPort = 0);
    QProcess *start(const QString &folder, const QStringList &arguments = {});
    QString socketPath() const;
    void waitUntilServing(QProcess *instance, const FileIdentity &staleSocket = {});
    int forward(const QString &folder, const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> root;
    std::vector<std::unique_ptr<QProcess>> processes;
};


void TestStartup::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkdir(QStringLiteral("tmp")));
}

void TestStartup::cleanup()
{
    for (const auto &process : processes) {
        process->kill();
        process->waitForFinished(deadlineMs);
    }
    processes.clear();
    root.reset();
}

QString TestStartup::makeProgramFolder(quint16 httpPort)
{
    static int count = 0;
    const QString folder = root->filePath(QStringLiteral("program%1").arg(++count));
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(ZRIM_PROGRAM), folder + "/zrim-source-server"))
        qFatal("cannot prepare %s", qPrintable(folder));
    // Downloads stay inside the fixture instead of the largest volume's root.
    QFile config(folder + "/config.ini");
    if (!config.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config.fileName()));
    config.write("[General]\ndownloadDir=" + QFile::encodeName(folder) + "/downloads\n");
    // Port 0 lets the system pick, so that parallel tests never collide on the default.
    config.write("httpport=" + QByteArray::number(httpPort) + "\n");
    return folder;
}

QProcess *TestStartup::start(const QString &folder, const QStringList &arguments)
{
    QProcess *process = processes.emplace_back(std::make_unique<QProcess>()).get();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), root->filePath(QStringLiteral("tmp")));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder);
    process->start(folder + "/zrim-source-server", arguments);
    return process;
}

QString TestStartup::socketPath() const
{
    return root->filePath(QStringLiteral("tmp/velloran-%1").arg(getuid()));
}

// Ready means the instance has put up its own socket (not a dead one's) and its event
// loop answers: a forwarded message comes back acknowledged.
void TestStartup::waitUntilServing(QProcess *instance, const FileIdentity &staleSocket)
{
    const auto socketIsNew = [this, &staleSocket] {
        const FileIdentity now = identityOf(socketPath());
        return now.inode != 0 && !(now == staleSocket);
    };
    QTRY_VERIFY_WITH_TIMEOUT(socketIsNew() || instance->state() == QProcess::NotRunning, deadlineMs);
    QCOMPARE(instance->state(), QProcess::Running);
    QCOMPARE(forward(makeProgramFolder(), {QStringLiteral("ping")}), 0);
}

int TestStartup::forward(const QString &folder, const QStringList &arguments)
{
    QProcess *launch = start(folder, arguments);
    if (!launch->waitForFinished(deadlineMs))
        return -1;
    return launch->exitStatus() == QProcess::NormalExit ? launch->exitCode() : -1;
}

void TestStartup::secondLaunchForwardsItsCommandLine()
{
    QProcess *first = start(makeProgramFolder());
    waitUntilServing(first);

    const QString second = makeProgramFolder();
    QCOMPARE(forward(second, {QStringLiteral("arg1"), QStringLiteral("arg2")}), 0);

    // One message: the second launch's program path, then its arguments, one per line.
    const QByteArray expected = (second + "/zrim-source-server\\narg1\\narg2").toUtf8();
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += first->readAllStandardError()).contains(expected), deadlineMs);
    QVERIFY(!QFile::exists(second + "/metadata"));
    QVERIFY(!QFile::exists(second + "/downloads"));
    QCOMPARE(first->state(), QProcess::Running);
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
    const QString folder = makeProgramFolder();
    QProcess *instance = start(folder);
    waitUntilServing(instance);

    QCOMPARE(::kill(pid_t(instance->processId()), signal), 0);

    QVERIFY(instance->waitForFinished(deadlineMs));
    QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance->exitCode(), 0);
    const QByteArray log = instance->readAllStandardError();
    QCOMPARE(log.count(line), 1);
    // The normal shutdown ran after it: the engine saved its session state.
    QVERIFY2(log.indexOf("closing session") > log.indexOf(line), log.constData());
    QVERIFY(QFile::exists(folder + "/metadata/.ses_state"));
}

void TestStartup::staleLockOfAKilledInstanceDoesNotBlock()
{
    QProcess *killed = start(makeProgramFolder());
    waitUntilServing(killed);
    killed->kill();
    QVERIFY(killed->waitForFinished(deadlineMs));
    const FileIdentity staleSocket = identityOf(socketPath());
    QVERIFY(staleSocket.inode != 0);

    QProcess *next = start(makeProgramFolder());
    waitUntilServing(next, staleSocket);
    QCOMPARE(forward(makeProgramFolder(), {QStringLiteral("arg")}), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

void TestStartup::servesHttpOnItsPort()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QProcess *instance = start(makeProgramFolder(port));
    waitUntilServing(instance);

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
