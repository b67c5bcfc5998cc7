#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int deadlineMs = 30000;

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4) ? probe.serverPort() : 0;
}

// A first port with the next ten free as well, for the BitTorrent listen range.
int freePortRange()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = 30000 + int((QCoreApplication::applicationPid() * 7 + attempt * 131) % 20000);
        bool allFree = true;
        for (int port = first; port < first + 11 && allFree; ++port) {
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::Any, quint16(port));
        }
        if (allFree)
            return first;
    }
    return 0;
}

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (char &byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return data;
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

} // namespace

// The command-line control end to end: the real program copied into temporary program
// folders, one running instance, and later launches that drive it from a shell.
class TestControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void publishServeAndExit();
    void publishWithoutInstanceStartsTheProgram();
    void commandsWithoutInstanceFail();
    void failuresAreReportedOnStandardError();
    void serviceStopsAndStartsFromTheShell();
    void helpIsAnsweredByTheLaunch();
    void stoppedInstanceDoesNotHoldTheLaunch();

private:
    QString makeProgramFolder();
    QProcess *startInstance(const QStringList &arguments = {});
    Run launch(const QStringList &arguments, const QString &workingDirectory);
    // Waits until the instance answers --status with every line wanted.
    QString waitForStatus(const QStringList &wanted);

    std::unique_ptr<QTemporaryDir> root;
    std::vector<std::unique_ptr<QProcess>> processes;
    QString instanceFolder;
    quint16 httpPort = 0;
    QByteArray instanceLog;
};

void TestControl::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("tmp")));
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("shell/media/sub")));
    const auto write = [this](const QString &relative, const QByteArray &data) {
        QFile file(root->filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    };
    write(QStringLiteral("shell/media/one.mkv"), pattern(700000, 1));
    write(QStringLiteral("shell/media/sub/two.mp4"), pattern(300001, 2));
    write(QStringLiteral("shell/media/readme.txt"), "not a movie");
    httpPort = freePort();
    QVERIFY(httpPort != 0);
    instanceFolder = makeProgramFolder();
    instanceLog.clear();
}

void TestControl::cleanup()
{
    for (const auto &process : processes) {
        ::kill(pid_t(process->processId()), SIGCONT);
        process->kill();
        process->waitForFinished(deadlineMs);
    }
    processes.clear();
    root.reset();
}

QString TestControl::makeProgramFolder()
{
    static int count = 0;
    const QString folder = root->filePath(QStringLiteral("program%1").arg(++count));
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(ZRIM_PROGRAM), folder + "/zrim-source-server"))
        qFatal("cannot prepare %s", qPrintable(folder));
    QFile config(folder + "/config.ini");
    if (!config.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config.fileName()));
    config.write("[General]\ndownloadDir=" + QFile::encodeName(folder) + "/downloads\n"
                 "httpport=" + QByteArray::number(httpPort) + "\n"
                 "port=" + QByteArray::number(freePortRange()) + "\n"
                 "useWhat=0\nHttpAddress=127.0.0.1\nMovieExts=mkv, mp4\nAutoPublishSeconds=0\n");
    return folder;
}

QProcess *TestControl::startInstance(const QStringList &arguments)
{
    QProcess *process = processes.emplace_back(std::make_unique<QProcess>()).get();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), root->filePath(QStringLiteral("tmp")));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(root->filePath(QStringLiteral("shell")));
    process->start(instanceFolder + "/zrim-source-server", arguments);
    return process;
}

Run TestControl::launch(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), root->filePath(QStringLiteral("tmp")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory);
    QElapsedTimer clock;
    clock.start();
    // The instance's own program: a command reaches the instance of its program folder.
    process.start(instanceFolder + "/zrim-source-server", arguments);
    Run run;
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.elapsedMs = clock.elapsed();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString TestControl::waitForStatus(const QStringList &wanted)
{
    QString status;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadlineMs) {
        const Run run = launch({QStringLiteral("--status")}, root->path());
        status = QString::fromUtf8(run.out);
        bool all = run.exitCode == 0;
        for (const QString &line : wanted)
            all = all && status.split(QLatin1Char('\n')).contains(line);
        if (all)
            return status;
        QTest::qWait(300);
    }
    qWarning().noquote() << "last status:" << status;
    return {};
}

void TestControl::publishServeAndExit()
{
    QProcess *instance = startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());

    // A relative directory with a trailing separator, from the shell's working directory.
    const QString media = root->filePath(QStringLiteral("shell/media"));
    Run run = launch({QStringLiteral("--publish"), QStringLiteral("media/")}, root->filePath(QStringLiteral("shell")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Publishing %1: 2 media files\n").arg(media).toUtf8());
    QVERIFY(run.err.isEmpty() || !run.err.contains("Publishing"));

    const QString status = waitForStatus({QStringLiteral("public directories: 1"),
                                          QStringLiteral("media files: 2"),
                                          QStringLiteral("published files: 2"),
                                          QStringLiteral("waiting to be hashed: 0"),
                                          QStringLiteral("failed files: 0"),
                                          QStringLiteral("http serving: yes"),
                                          QStringLiteral("http port: %1").arg(httpPort)});
    QVERIFY(!status.isEmpty());
    for (const char *name : {"uptime: ", "http bytes sent: ", "bittorrent port: ", "upload rate: ",
                             "download rate: ", "connected peers: ", "bittorrent bytes sent: "})
        QVERIFY2(status.contains(QLatin1String(name)), name);

    // The links the export would write; curl fetches every one of them byte for byte.
    run = launch({QStringLiteral("--links")}, root->path());
    QCOMPARE(run.exitCode, 0);
    const QStringList links = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(links.size(), 2);
    const QRegularExpression httpLink(QStringLiteral("^http://127\\.0\\.0\\.1:%1/[0-9A-F]{40}/(media_one\\.mkv|sub_two\\.mp4)$").arg(httpPort));
    const QList<QByteArray> contents{pattern(700000, 1), pattern(300001, 2)};
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(httpLink.match(links.at(i)).hasMatch(), qPrintable(links.at(i)));
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                             QStringLiteral("20"), links.at(i)});
        QVERIFY(curl.waitForFinished(deadlineMs));
        QCOMPARE(curl.exitCode(), 0);
        QVERIFY(curl.readAllStandardOutput() == contents.at(i));
    }
    QVERIFY(!waitForStatus({QStringLiteral("http bytes sent: %1").arg(700000 + 300001)}).isEmpty());

    run = launch({QStringLiteral("--links"), QStringLiteral("magnet"), QStringLiteral("media/sub/..")},
                 root->filePath(QStringLiteral("shell")));
    QCOMPARE(run.exitCode, 0);
    const QStringList magnets = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(magnets.size(), 2);
    QVERIFY(magnets.first().startsWith(QLatin1String("magnet:?xt=urn:btih:")));
    QVERIFY(magnets.first().endsWith(QLatin1String("&dn=media_one.mkv")));
    QCOMPARE(magnets.first().mid(20, 40), links.first().section(QLatin1Char('/'), 3, 3));

    // Publishing it again changes nothing and says so.
    run = launch({QStringLiteral("--publish"), media}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Already public: %1\n").arg(media).toUtf8());

    run = launch({QStringLiteral("--exit")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(instance->waitForFinished(deadlineMs));
    QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance->exitCode(), 0);
    // The orderly shutdown saved the catalogue and the session.
    QFile state(instanceFolder + "/metadata/model.state");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QByteArray mediaUtf16;
    for (QChar c : media)
        mediaUtf16 += QByteArray{char(c.unicode() >> 8), char(c.unicode() & 0xff)};
    QVERIFY(state.readAll().contains(mediaUtf16));
    QVERIFY(QFile::exists(instanceFolder + "/metadata/.ses_state"));
    QCOMPARE(QDir(instanceFolder + "/torrents").entryList({QStringLiteral("*.torrent")}).size(), 2);
}

void TestControl::publishWithoutInstanceStartsTheProgram()
{
    QProcess *instance = startInstance({QStringLiteral("--publish"), QStringLiteral("media")});
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 1"), QStringLiteral("published files: 2")}).isEmpty());
    QCOMPARE(instance->state(), QProcess::Running);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += instance->readAllStandardOutput()).contains('\n'), deadlineMs);
    QCOMPARE(out, "Publishing " + root->filePath(QStringLiteral("shell/media")).toUtf8() + ": 2 media files\n");

    const Run run = launch({QStringLiteral("--exit")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(instance->waitForFinished(deadlineMs));
    QCOMPARE(instance->exitCode(), 0);
}

void TestControl::commandsWithoutInstanceFail()
{
    for (const QStringList &arguments : {QStringList{"--status"}, QStringList{"--exit"},
                                         QStringList{"--links"}, QStringList{"--remove", "media"}}) {
        const Run run = launch(arguments, root->filePath(QStringLiteral("shell")));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("No instance of the ZRIM Source Server is running."), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
    // Publishing a directory that does not exist starts nothing.
    const Run run = launch({QStringLiteral("--publish"), QStringLiteral("nowhere")}, root->filePath(QStringLiteral("shell")));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("Not a directory: " + root->filePath(QStringLiteral("shell/nowhere")).toUtf8()));
}

void TestControl::failuresAreReportedOnStandardError()
{
    startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    const QString shell = root->filePath(QStringLiteral("shell"));
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    const QList<Case> cases{
        {{"--publish", "nowhere"}, "Not a directory: " + shell + "/nowhere"},
        {{"--update", "media"}, "Not a public directory: " + shell + "/media"},
        {{"--remove", "media"}, "Not a public directory: " + shell + "/media"},
        {{"--links", "zrim", "media"}, "Not a public directory: " + shell + "/media"},
        {{"--publish"}, "--publish needs one directory"},
        {{"--status", "now"}, "--status takes no arguments"},
    };
    for (const Case &failing : cases) {
        const Run run = launch(failing.arguments, shell);
        QCOMPARE(run.exitCode, 1);
        // The answer is a line of its own (Qt may put a warning of its own before it).
        QVERIFY2(run.err.split('\n').contains(failing.error.toUtf8()), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
}

// What the Control menu does, from a shell: a stopped service refuses connections, a started
// one serves the published files again, and asking for the state it is in changes nothing.
void TestControl::serviceStopsAndStartsFromTheShell()
{
    startInstance({QStringLiteral("--publish"), QStringLiteral("media")});
    QVERIFY(!waitForStatus({QStringLiteral("published files: 2"), QStringLiteral("http serving: yes")}).isEmpty());
    Run run = launch({QStringLiteral("--links")}, root->path());
    QCOMPARE(run.exitCode, 0);
    const QString link = QString::fromUtf8(run.out).split(QLatin1Char('\n')).first();
    QVERIFY2(link.endsWith(QLatin1String("/media_one.mkv")), qPrintable(link));
    const auto fetch = [&link](QByteArray *body) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                             QStringLiteral("20"), link});
        if (!curl.waitForFinished(deadlineMs))
            return -1;
        *body = curl.readAllStandardOutput();
        return curl.exitCode();
    };
    const auto refused = [this] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, httpPort);
        return !socket.waitForConnected(deadlineMs) && socket.error() == QAbstractSocket::ConnectionRefusedError;
    };
    const QByteArray stopped = QStringLiteral("The HTTP service on port %1 is stopped\n").arg(httpPort).toUtf8();
    const QByteArray serving = QStringLiteral("The HTTP service is serving on port %1\n").arg(httpPort).toUtf8();

    run = launch({QStringLiteral("--stop-service")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, stopped);
    QVERIFY(refused());
    QVERIFY(!waitForStatus({QStringLiteral("http serving: no"), QStringLiteral("http port: %1").arg(httpPort)}).isEmpty());
    run = launch({QStringLiteral("--stop-service")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "The HTTP service is not running\n");
    QVERIFY(refused());

    run = launch({QStringLiteral("--start-service")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, serving);
    QByteArray body;
    QCOMPARE(fetch(&body), 0);
    QVERIFY(body == pattern(700000, 1));
    run = launch({QStringLiteral("--start-service")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("The HTTP service is already serving on port %1\n").arg(httpPort).toUtf8());
    QVERIFY(!waitForStatus({QStringLiteral("http serving: yes")}).isEmpty());

    // Someone else takes the port while the service is stopped: the start says why it
    // failed, and the next start, with the port free again, serves.
    run = launch({QStringLiteral("--stop-service")}, root->path());
    QCOMPARE(run.out, stopped);
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::AnyIPv4, httpPort));
        run = launch({QStringLiteral("--start-service")}, root->path());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.split('\n').contains(
                     QStringLiteral("The HTTP port %1 could not be opened: Address already in use").arg(httpPort).toUtf8()),
                 run.err.constData());
        QVERIFY(!waitForStatus({QStringLiteral("http serving: no")}).isEmpty());
    }
    run = launch({QStringLiteral("--start-service")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, serving);
    QCOMPARE(fetch(&body), 0);
    QVERIFY(body == pattern(700000, 1));
}

void TestControl::helpIsAnsweredByTheLaunch()
{
    QProcess *instance = startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    const Run run = launch({QStringLiteral("--help")}, root->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: zrim-source-server"));
    for (const char *word : {"--publish DIR", "--update DIR", "--remove DIR", "--links", "--status", "--failures",
                             "--start-service", "--stop-service", "--exit"})
        QVERIFY2(run.out.contains(word), word);
    // Nothing reached the instance.
    QTest::qWait(300);
    QVERIFY(!instance->readAllStandardError().contains("--help"));
}

// A running instance that cannot answer (stopped) costs a launch at most its 10 s.
void TestControl::stoppedInstanceDoesNotHoldTheLaunch()
{
    QProcess *instance = startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    QCOMPARE(::kill(pid_t(instance->processId()), SIGSTOP), 0);

    const Run run = launch({QStringLiteral("--status")}, root->path());
    ::kill(pid_t(instance->processId()), SIGCONT);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("did not answer within 10 s"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.elapsedMs < 20000, QByteArray::number(run.elapsedMs).constData());
}

QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
