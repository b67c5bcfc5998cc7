/*
 * Drives a long-running server process through short-lived launches of the same program, and
 * checks exit codes, both output streams, the bytes served over HTTP and the files left on disk.
 * Before each test, init writes sample files, picks ports and puts them into the settings of a new
 * program folder. Tests that need a running process call startInstance and then waitForStatus,
 * which polls through launch until the instance reports the wanted state; later commands rely on
 * that state having been reached. The sandbox, the HTTP port and the instance pointer are shared
 * between the helpers and hold for one test only.
 */
#include "ProgramSandbox.h"
#include "TestPorts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

// Bounds one wait, not a whole test: each launch, curl run, connection attempt and status poll
// gets the full time anew.
constexpr int deadlineMs = 30000;

// Makes file contents that can be computed again: the same size and seed give the same bytes, so a
// test compares a download with a second call instead of keeping the data. Different seeds tell
// the two media files apart.
QByteArray pattern(int size, int seed)
{
    // Leaving the memory unset is fine because the loop below writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    // All arithmetic is on unsigned 32-bit values, so overflow wraps in a defined way and the
    // sequence is the same on every platform.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (char &byte : data) {
        state = state * 1664525u + 1013904223u;
        // The top eight bits are used because the low bits of such a generator repeat after short
        // cycles.
        byte = char(state >> 24);
    }
    return data;
}

// What one finished launch left behind. Standard output and standard error stay apart, since the
// tests check which of the two an answer was written to.
struct Run
{
    int exitCode = -1; // -1 when the launch crashed or did not end in time
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

} // namespace

// The command-line control end to end: the real program copied into a program folder of a
// sandbox, one running instance, and later launches that drive it from a shell.
class TestControl : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function below, so no published
    // folder, port or process carries over from one test to the next.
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
    // Starts the instance from the shell's working directory; it has started on return.
    ProgramProcess *startInstance(const QStringList &arguments = {});
    // A later launch of the instance's program, from workingDirectory.
    Run launch(const QStringList &arguments, const QString &workingDirectory);
    // Waits until the instance answers --status with every line wanted; empty, with the
    // last answer and the instance's log, when it does not.
    QString waitForStatus(const QStringList &wanted);
    QString shell(const QString &relative = QString()) const;

    std::unique_ptr<ProgramSandbox> sandbox;
    QString instanceFolder;
    // Null until startInstance is called, and it stays null in a test that runs without an
    // instance.
    ProgramProcess *instance = nullptr;
    // The port written into the settings; links, status lines and service messages are all
    // compared with it.
    int httpPort = 0;
};

void TestControl::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    // Creates the shell folder along with its subfolders. It has to exist before the files are
    // written and before a process is started with it as working directory.
    QVERIFY(QDir().mkpath(shell(QStringLiteral("media/sub"))));
    const auto write = [this](const QString &relative, const QByteArray &data) {
        QFile file(shell(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    };
    write(QStringLiteral("media/one.mkv"), pattern(700000, 1));
    write(QStringLiteral("media/sub/two.mp4"), pattern(300001, 2));
    // Neither of the two media files: the counts of 2 in the tests show that this one is left out.
    write(QStringLiteral("media/readme.txt"), "not a movie");
    // A result of 0 means that no port was to be had, which the check below turns into a failure
    // before any process starts.
    httpPort = TestPorts::take(1);
    const int bittorrentPort = TestPorts::take(11);
    QVERIFY(httpPort != 0 && bittorrentPort != 0);
    instanceFolder = sandbox->makeProgramFolder({{QStringLiteral("httpport"), httpPort},
                                                 {QStringLiteral("port"), bittorrentPort},
                                                 {QStringLiteral("useWhat"), 0},
                                                 {QStringLiteral("AutoPublishSeconds"), 0}});
    QVERIFY(!instanceFolder.isEmpty());
    // The test object lives on through all test functions, so the pointer left by the previous
    // test would refer to a process of a sandbox that is gone.
    instance = nullptr;
}

void TestControl::cleanup()
{
    // Kills what still runs, a stopped instance included.
    sandbox.reset();
}

QString TestControl::shell(const QString &relative) const
{
    // The folder itself comes without a trailing slash, because tests append "/nowhere" or
    // "/media" to it and compare the result with the program's messages.
    return sandbox->path(relative.isEmpty() ? QStringLiteral("shell") : QStringLiteral("shell/") + relative);
}

ProgramProcess *TestControl::startInstance(const QStringList &arguments)
{
    // Kept in the member so that waitForStatus can print the process's log when the wait fails.
    instance = sandbox->start(instanceFolder, arguments, shell());
    return instance;
}

Run TestControl::launch(const QStringList &arguments, const QString &workingDirectory)
{
    QElapsedTimer clock;
    clock.start();
    // The instance's own program: a command reaches the instance of its program folder.
    const ProgramSandbox::Launch done = sandbox->launch(instanceFolder, arguments, deadlineMs, workingDirectory);
    Run run;
    run.elapsedMs = clock.elapsed();
    // Only a normal end hands over its exit code. A launch that hangs or crashes keeps -1, which
    // matches neither the 0 nor the 1 that the tests expect.
    if (done.finished && !done.crashed)
        run.exitCode = done.exitCode;
    run.out = done.output;
    run.err = done.error;
    return run;
}

// Also serves as the wait for start-up: a launch that fails because nobody answers yet is simply
// tried again. The time is checked before each try, so the last launch may run past the deadline.
QString TestControl::waitForStatus(const QStringList &wanted)
{
    QString status;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadlineMs) {
        const Run run = launch({QStringLiteral("--status")}, sandbox->path());
        status = QString::fromUtf8(run.out);
        // The exit code counts as well as the text, so output from a failed launch is not taken
        // for an answer.
        bool all = run.exitCode == 0;
        for (const QString &line : wanted)
            all = all && status.split(QLatin1Char('\n')).contains(line);
        if (all)
            return status;
        QTest::qWait(300);
    }
    qWarning().noquote() << "last status:" << status;
    if (instance)
        qWarning().noquote() << instance->tail();
    return {};
}

void TestControl::publishServeAndExit()
{
    startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());

    // A relative directory with a trailing separator, from the shell's working directory.
    const QString media = shell(QStringLiteral("media"));
    // The answer has to name the absolute folder without the slash given here, which shows that
    // the path was resolved against the launch's working directory, not the instance's.
    Run run = launch({QStringLiteral("--publish"), QStringLiteral("media/")}, shell());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Publishing %1: 2 media files\n").arg(media).toUtf8());
    // Standard error need not be empty, but the answer must not appear there too.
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
    run = launch({QStringLiteral("--links")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    const QStringList links = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(links.size(), 2);
    // The link name joins the folders below the public one's parent with underscores:
    // media/sub/two.mp4 becomes sub_two.mp4, while media/one.mkv becomes media_one.mkv.
    const QRegularExpression httpLink(QStringLiteral("^http://127\\.0\\.0\\.1:%1/[0-9A-F]{40}/(media_one\\.mkv|sub_two\\.mp4)$").arg(httpPort));
    // In the order in which the links are listed; the loop pairs them by index.
    const QList<QByteArray> contents{pattern(700000, 1), pattern(300001, 2)};
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(httpLink.match(links.at(i)).hasMatch(), qPrintable(links.at(i)));
        QProcess curl;
        // curl gives up after 20 s, before the 30 s wait below runs out, so a stalled transfer
        // ends with curl's own error code.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                             QStringLiteral("20"), links.at(i)});
        QVERIFY(curl.waitForFinished(deadlineMs));
        QCOMPARE(curl.exitCode(), 0);
        QVERIFY(curl.readAllStandardOutput() == contents.at(i));
    }
    // 700000 + 300001 = 1000001: the counter holds the file bytes of the two downloads and no
    // response headers.
    QVERIFY(!waitForStatus({QStringLiteral("http bytes sent: %1").arg(700000 + 300001)}).isEmpty());

    // media/sub/.. is the public folder media written another way, so both of its files must be
    // listed.
    run = launch({QStringLiteral("--links"), QStringLiteral("magnet"), QStringLiteral("media/sub/..")},
                 shell());
    QCOMPARE(run.exitCode, 0);
    const QStringList magnets = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(magnets.size(), 2);
    QVERIFY(magnets.first().startsWith(QLatin1String("magnet:?xt=urn:btih:")));
    QVERIFY(magnets.first().endsWith(QLatin1String("&dn=media_one.mkv")));
    // "magnet:?xt=urn:btih:" is 20 characters long, so the 40 after it are the hash. Split at
    // slashes, the HTTP link gives "http:", an empty part, the host with port and then the hash as
    // part 3. Both kinds of link must carry the same one.
    QCOMPARE(magnets.first().mid(20, 40), links.first().section(QLatin1Char('/'), 3, 3));

    // Publishing it again changes nothing and says so.
    run = launch({QStringLiteral("--publish"), media}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Already public: %1\n").arg(media).toUtf8());

    run = launch({QStringLiteral("--exit")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    // The launch that asked for the exit and the instance are separate processes, so the end of
    // the first does not show that the second has ended; the files are read only after this wait.
    QVERIFY2(instance->waitForEnd(deadlineMs), instance->tail().constData());
    QVERIFY(!instance->crashed());
    QCOMPARE(instance->exitCode(), 0);
    // The orderly shutdown saved the catalogue and the session.
    QFile state(instanceFolder + "/metadata/model.state");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QByteArray mediaUtf16;
    for (QChar c : media)
        mediaUtf16 += QByteArray{char(c.unicode() >> 8), char(c.unicode() & 0xff)};
    QVERIFY(state.readAll().contains(mediaUtf16));
    QVERIFY(QFile::exists(instanceFolder + "/metadata/.ses_state"));
    // One torrent file for each of the two media files.
    QCOMPARE(QDir(instanceFolder + "/torrents").entryList({QStringLiteral("*.torrent")}).size(), 2);
}

void TestControl::publishWithoutInstanceStartsTheProgram()
{
    // With no instance to forward to, this process carries out the command and stays as the
    // instance itself.
    startInstance({QStringLiteral("--publish"), QStringLiteral("media")});
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 1"), QStringLiteral("published files: 2")}).isEmpty());
    QVERIFY(instance->isRunning());
    // Its answer to its own command line, once, on a line of its own (the log holds both
    // standard output and error).
    const QByteArray answer = "Publishing " + shell(QStringLiteral("media")).toUtf8() + ": 2 media files";
    // Counts whole log lines equal to the answer, so a missing answer and a repeated one both
    // fail.
    QCOMPARE(instance->log().split('\n').count(answer), 1);

    const Run run = launch({QStringLiteral("--exit")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(instance->waitForEnd(deadlineMs), instance->tail().constData());
    QCOMPARE(instance->exitCode(), 0);
}

void TestControl::commandsWithoutInstanceFail()
{
    for (const QStringList &arguments : {QStringList{"--status"}, QStringList{"--exit"},
                                         QStringList{"--links"}, QStringList{"--remove", "media"}}) {
        // Had one of these launches become an instance, it would not have ended in time and the
        // exit code would be -1 instead of 1.
        const Run run = launch(arguments, shell());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("No instance of the ZRIM Source Server is running."), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
    // Publishing a directory that does not exist starts nothing.
    const Run run = launch({QStringLiteral("--publish"), QStringLiteral("nowhere")}, shell());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("Not a directory: " + shell(QStringLiteral("nowhere")).toUtf8()));
}

void TestControl::failuresAreReportedOnStandardError()
{
    startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    const QString folder = shell();
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    // media exists on disk but has not been published, which separates "Not a public directory"
    // from the "Not a directory" given for the missing folder nowhere.
    const QList<Case> cases{
        {{"--publish", "nowhere"}, "Not a directory: " + folder + "/nowhere"},
        {{"--update", "media"}, "Not a public directory: " + folder + "/media"},
        {{"--remove", "media"}, "Not a public directory: " + folder + "/media"},
        {{"--links", "zrim", "media"}, "Not a public directory: " + folder + "/media"},
        {{"--publish"}, "--publish needs one directory"},
        {{"--status", "now"}, "--status takes no arguments"},
    };
    for (const Case &failing : cases) {
        const Run run = launch(failing.arguments, folder);
        QCOMPARE(run.exitCode, 1);
        // The answer is a line of its own (Qt may put a warning of its own before it).
        QVERIFY2(run.err.split('\n').contains(failing.error.toUtf8()), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }
    // The refused commands changed nothing, and the instance still answers after all of them.
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
}

// What the Control menu does, from a shell: a stopped service refuses connections, a started
// one serves the published files again, and asking for the state it is in changes nothing.
void TestControl::serviceStopsAndStartsFromTheShell()
{
    startInstance({QStringLiteral("--publish"), QStringLiteral("media")});
    QVERIFY(!waitForStatus({QStringLiteral("published files: 2"), QStringLiteral("http serving: yes")}).isEmpty());
    Run run = launch({QStringLiteral("--links")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    // The first link belongs to one.mkv, so every later download is compared with pattern(700000,
    // 1).
    const QString link = QString::fromUtf8(run.out).split(QLatin1Char('\n')).first();
    QVERIFY2(link.endsWith(QLatin1String("/media_one.mkv")), qPrintable(link));
    // Returns curl's exit code, or -1 when curl does not end in time; in that case the body is
    // left as it was.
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
        // Only an active refusal counts. A connection attempt that merely times out gives another
        // error and returns false.
        return !socket.waitForConnected(deadlineMs) && socket.error() == QAbstractSocket::ConnectionRefusedError;
    };
    const QByteArray stopped = QStringLiteral("The HTTP service on port %1 is stopped\n").arg(httpPort).toUtf8();
    const QByteArray serving = QStringLiteral("The HTTP service is serving on port %1\n").arg(httpPort).toUtf8();

    run = launch({QStringLiteral("--stop-service")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, stopped);
    QVERIFY(refused());
    // The configured port is still reported while nothing is listening on it.
    QVERIFY(!waitForStatus({QStringLiteral("http serving: no"), QStringLiteral("http port: %1").arg(httpPort)}).isEmpty());
    run = launch({QStringLiteral("--stop-service")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    // Stopping twice is no error: the exit code stays 0 and only the text differs.
    QCOMPARE(run.out, "The HTTP service is not running\n");
    QVERIFY(refused());

    run = launch({QStringLiteral("--start-service")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, serving);
    QByteArray body;
    QCOMPARE(fetch(&body), 0);
    QVERIFY(body == pattern(700000, 1));
    run = launch({QStringLiteral("--start-service")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("The HTTP service is already serving on port %1\n").arg(httpPort).toUtf8());
    QVERIFY(!waitForStatus({QStringLiteral("http serving: yes")}).isEmpty());

    // Someone else takes the port while the service is stopped: the start says why it
    // failed, and the next start, with the port free again, serves.
    run = launch({QStringLiteral("--stop-service")}, sandbox->path());
    QCOMPARE(run.out, stopped);
    {
        // Holds the port until the end of this block, where its destructor closes it; the start
        // after the block depends on that.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::AnyIPv4, httpPort));
        run = launch({QStringLiteral("--start-service")}, sandbox->path());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.split('\n').contains(
                     QStringLiteral("The HTTP port %1 could not be opened: Address already in use").arg(httpPort).toUtf8()),
                 run.err.constData());
        // A failed start leaves the instance running and answering, with its service still
        // stopped.
        QVERIFY(!waitForStatus({QStringLiteral("http serving: no")}).isEmpty());
    }
    run = launch({QStringLiteral("--start-service")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, serving);
    QCOMPARE(fetch(&body), 0);
    QVERIFY(body == pattern(700000, 1));
}

void TestControl::helpIsAnsweredByTheLaunch()
{
    startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    const Run run = launch({QStringLiteral("--help")}, sandbox->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: zrim-source-server"));
    for (const char *word : {"--publish DIR", "--update DIR", "--remove DIR", "--links", "--status", "--failures",
                             "--start-service", "--stop-service", "--exit"})
        QVERIFY2(run.out.contains(word), word);
    // Nothing reached the instance.
    QTest::qWait(300);
    // The pause before this check gives a wrongly forwarded command line time to show up in the
    // log.
    QVERIFY(!instance->log().contains("--help"));
}

// A running instance that cannot answer (stopped) costs a launch at most its 10 s.
void TestControl::stoppedInstanceDoesNotHoldTheLaunch()
{
    startInstance();
    QVERIFY(!waitForStatus({QStringLiteral("public directories: 0")}).isEmpty());
    // SIGSTOP freezes the process without ending it: it still exists as the running instance but
    // executes nothing, so it cannot answer.
    QCOMPARE(::kill(pid_t(instance->processId()), SIGSTOP), 0);

    // The process is woken right after this launch and before the checks, because a failing check
    // returns from the function at once.
    const Run run = launch({QStringLiteral("--status")}, sandbox->path());
    ::kill(pid_t(instance->processId()), SIGCONT);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("did not answer within 10 s"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Leaves room above the 10 s for starting and ending the process, yet stays below the 30 s at
    // which the launch itself would be given up.
    QVERIFY2(run.elapsedMs < 20000, QByteArray::number(run.elapsedMs).constData());
}

// Supplies a main function with a QCoreApplication, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
