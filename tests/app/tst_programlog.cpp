/*
 * Runs the real program in a sandbox and checks what it writes to its log and its access log. A
 * test makes a program folder with settings, starts the long-running process on it, steers it by
 * short launches such as --publish or --stop-service, or by a termination request, sends HTTP
 * requests where it needs them, and judges the log's text. Progress is awaited through log lines
 * and repeated launches, not fixed pauses; HTTP requests must wait for the line that says the
 * service is serving. Whole logs are checked after the process has ended, when nothing more can be
 * added.
 */
#include "ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

namespace {

// Limit for a single wait, not for a whole test.
constexpr int kDeadlineMs = 30000;

// Every line the program writes: the time in UTC with milliseconds, the level, the category.
const QRegularExpression plainLine(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (debug|info|warning|critical|fatal) [\\w.]+: "));

// One HTTP request on a connection of its own, read to its end.
QByteArray fetch(int port, const QByteArray &target)
{
    // Returns the raw answer with status line and headers, so callers can look at its start; it is
    // empty when no connection comes about.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    // bytes=0-99 asks for 100 bytes, hence the 206 and the size 100 the tests expect for a
    // published file. Connection: close makes the server end the connection, which ends the loop
    // below; a connection left open would cost a further wait of 5 s.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Data that came in together with the disconnect is still buffered when the loop ends, and is
    // added here.
    return answer + socket.readAll();
}

QList<QByteArray> linesFrom(const QByteArray &log, qsizetype from = 0)
{
    // "a\nb\n" splits into "a", "b" and an empty part, and that last part is dropped. Empty lines
    // further up stay in the list, so a caller's pattern rejects them. An empty log gives no
    // lines.
    QList<QByteArray> lines = log.mid(from).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Sets an environment variable for the runs started while it exists.
struct EnvironmentVariable
{
    // A null value sets nothing; an empty one that is not null would set the variable to an empty
    // text.
    EnvironmentVariable(const char *name, const QByteArray &value)
        : name(name)
    {
        if (!value.isNull())
            qputenv(name, value);
    }
    ~EnvironmentVariable() { qunsetenv(name); }
    // Just the pointer is kept, so the name must outlive the object, as a string literal does.
    const char *name;
};

} // namespace

// What the real program writes to its log: the operator's events with their time, level and
// category; no debug line and nothing per request unless asked for; the journal's form when
// its standard error is the journal. And the access log it keeps when asked to.
class TestProgramLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test and each data row, even when a check
    // failed, so no run sees the folders of an earlier one.
    void init();
    void cleanup();
    void defaultsSayTheEventsOnly();
    void startsWriteNoLinePerFile();
    void debugLinesWhenAskedFor_data();
    void debugLinesWhenAskedFor();
    void journalGetsLevelsAsPrefixes();
    void accessLogGetsALinePerAnswer();

private:
    QString mediaFolder(const QString &name, int files);

    // The ProgramProcess pointers used in the tests come from it and are not deleted there.
    std::unique_ptr<ProgramSandbox> sandbox;
};

void TestProgramLog::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    sandbox->setDisplay(false);
}

void TestProgramLog::cleanup()
{
    sandbox.reset();
}

// Makes film0.mp4, film1.mp4 and so on, each with its own size and fill: file 0 has 100000 bytes
// of 'a', file 1 has 100001 of 'b'. With 30 files the last fill is character 126, still in the
// range of a signed char. All are larger than the 100 bytes fetch asks for.
QString TestProgramLog::mediaFolder(const QString &name, int files)
{
    const QString dir = sandbox->path(name);
    QDir().mkpath(dir);
    for (int i = 0; i < files; ++i) {
        QFile file(dir + QStringLiteral("/film%1.mp4").arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(100000 + i, char('a' + i)));
    }
    return dir;
}

void TestProgramLog::defaultsSayTheEventsOnly()
{
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    // Read from the folder's settings, so the test and the program agree on the port without a
    // number fixed here.
    const int httpPort = ProgramSandbox::setting(folder, QStringLiteral("httpport")).toInt();
    const QString media = mediaFolder(QStringLiteral("films"), 2);
    // start gives a process that goes on running beside the test; launch runs a command to its end
    // and returns its exit code and output.
    ProgramProcess *run = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(run), run->tail().constData());
    const ProgramSandbox::Launch publish = sandbox->launch(folder, {QStringLiteral("--publish"), media});
    QVERIFY2(publish.finished && publish.exitCode == 0, publish.describe().constData());
    // Filled anew by each attempt below until both files have a link, since publishing may go on
    // after the --publish command has returned.
    QStringList links;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     links = QString::fromUtf8(sandbox->launch(folder, {QStringLiteral("--links")}).output)
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                     return links.size() == 2;
                 },
                 kDeadlineMs),
             run->tail().constData());

    // Answers of every kind, and not one line for them.
    QVERIFY2(run->waitForLog("info zrim.core: HTTP service serving on port", kDeadlineMs) >= 0, run->tail().constData());
    // Measured once the serving line is in the log; if that line came after this mark, the check
    // for silence below would fail on it.
    const qsizetype beforeRequests = run->logSize();
    // The path stays percent-encoded, because it goes into the request line as it is.
    const QByteArray published = QUrl(links.first()).path(QUrl::FullyEncoded).toUtf8();
    for (int i = 0; i < 100; ++i) {
        QVERIFY(fetch(httpPort, published).startsWith("HTTP/1.1 206"));
        QVERIFY(!fetch(httpPort, "/0123456789012345678901234567890123456789/none.mp4").isEmpty());
        QVERIFY(!fetch(httpPort, "/").isEmpty());
    }
    const ProgramSandbox::Launch stop = sandbox->launch(folder, {QStringLiteral("--stop-service")});
    QVERIFY2(stop.finished && stop.exitCode == 0, stop.describe().constData());
    // The search begins at the mark, so it cannot find anything written before the requests.
    const qsizetype stopped = run->waitForLog("info zrim.core: HTTP service stopped\n", kDeadlineMs, beforeRequests);
    QVERIFY2(stopped >= 0, run->tail().constData());
    // The stop's line is the first since the requests began.
    const QByteArray sinceRequests = run->log().left(stopped);
    // stopped lies within the stop's line, behind its time, so the last line break before it gives
    // the line's start. With the mark at 500 and the line starting at 500 the length is 0: nothing
    // was written in between.
    QCOMPARE(sinceRequests.mid(beforeRequests, sinceRequests.lastIndexOf('\n') + 1 - beforeRequests), QByteArray());

    // The order matters: the event list below expects the second start of the service before the
    // directory's removal and the exit last.
    for (const QStringList &command : {QStringList{QStringLiteral("--start-service")},
                                       QStringList{QStringLiteral("--remove"), media}, QStringList{QStringLiteral("--exit")}}) {
        const ProgramSandbox::Launch launch = sandbox->launch(folder, command);
        QVERIFY2(launch.finished && launch.exitCode == 0, launch.describe().constData());
    }
    // The log is read after the process has ended, so it holds the closing lines as well.
    QVERIFY(run->waitForEnd(kDeadlineMs));

    const QByteArray log = run->log();
    for (const QByteArray &line : linesFrom(log)) {
        QVERIFY2(plainLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        QVERIFY2(!line.contains(" debug "), line.constData());
    }
    // The operator's events, in the order they happened (the service's first start is seen by
    // the time the test begins its requests).
    const QList<QByteArray> events{
        "info zrim.engine: BitTorrent session listening on port",
        "info zrim.app: ZRIM Source Server " ZRIM_VERSION " started in " + folder.toUtf8() + "\n",
        "info zrim.core: Directory published: " + media.toUtf8() + " (2 media files)\n",
        "info zrim.core: HTTP service stopped\n",
        "info zrim.core: HTTP service serving on port " + QByteArray::number(httpPort) + "\n",
        "info zrim.core: Directory removed: " + media.toUtf8() + "\n",
        "info zrim.app: Stopping: saving the catalogue, the resume data and the session state\n",
        "info zrim.app: Stopped\n",
    };
    // Each search starts where the previous event was found, which checks the order and not just
    // the presence. The serving line is therefore looked for after the stop and must be the one
    // --start-service caused.
    qsizetype at = 0;
    for (const QByteArray &event : events) {
        at = log.indexOf(event, at);
        QVERIFY2(at >= 0, (event + "\n" + run->tail()).constData());
    }
}

// A catalogue whose files have no .torrent yet (as after a restore from a backup of
// model.state alone), then the restart that finds them all made.
void TestProgramLog::startsWriteNoLinePerFile()
{
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    const QString media = mediaFolder(QStringLiteral("films"), 30);
    // Written before the first start, so the program finds 30 files in its catalogue that it never
    // published itself.
    QVERIFY(ProgramSandbox::writeCatalogue(folder, {ProgramSandbox::scanForCatalogue(media, {QStringLiteral("mp4")})}));
    // Without a cached document the updater warns that it has none.
    QVERIFY(ProgramSandbox::writeXmlCache(folder, ProgramSandbox::configurationDocument({})));
    // Both runs use the same folder, so the second one works on what the first left behind.
    for (const char *start : {"first", "again"}) {
        ProgramProcess *run = sandbox->start(folder);
        QVERIFY2(sandbox->waitUntilServing(run), run->tail().constData());
        QVERIFY2(run->waitForLog("info zrim.core: Catalogue loaded ", kDeadlineMs) >= 0, run->tail().constData());
        // Ending the first run earlier could leave files unfinished for the second. The line break
        // in the text keeps a number such as 300 from matching.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return sandbox->launch(folder, {QStringLiteral("--status")}).output.contains("published files: 30\n");
                     },
                     kDeadlineMs),
                 run->tail().constData());
        QVERIFY(run->terminate(kDeadlineMs));
        const QByteArray log = run->log();
        // The summary with its count must be there, which also shows that the two checks for
        // absence below do not pass on an empty log.
        QVERIFY2(log.contains("30 media files, "), run->tail().constData());
        // Every file name begins with "film", and the folder is called "films", so a line naming
        // either of them fails here.
        QVERIFY2(!log.contains("film"), (QByteArray(start) + "\n" + run->tail()).constData());
        QVERIFY2(!log.contains(" warning "), (QByteArray(start) + "\n" + run->tail()).constData());
    }
}

void TestProgramLog::debugLinesWhenAskedFor_data()
{
    // An invalid QVariant leaves DebugLog out of the settings altogether, which is a different
    // case from false.
    QTest::addColumn<QVariant>("debugLog"); // the setting, or none
    QTest::addColumn<QByteArray>("rules");  // QT_LOGGING_RULES, or none
    QTest::addColumn<bool>("httpDebug");
    QTest::addColumn<bool>("engineDebug");
    QTest::newRow("the setting") << QVariant(true) << QByteArray() << true << true;
    QTest::newRow("the setting off") << QVariant(false) << QByteArray() << false << false;
    // The rule names one category, so the engine must stay silent although debug lines appear.
    QTest::newRow("rules for one subsystem") << QVariant() << QByteArray("zrim.http.debug=true") << true << false;
    // The rules win over the setting: what DebugLog turns on, the pattern turns off again for both
    // subsystems.
    QTest::newRow("rules over the setting") << QVariant(true) << QByteArray("zrim.*.debug=false") << false << false;
}

void TestProgramLog::debugLinesWhenAskedFor()
{
    QFETCH(QVariant, debugLog);
    QFETCH(QByteArray, rules);
    QFETCH(bool, httpDebug);
    QFETCH(bool, engineDebug);
    QVariantMap settings{{QStringLiteral("AutoPublishSeconds"), 0}};
    if (debugLog.isValid())
        settings.insert(QStringLiteral("DebugLog"), debugLog);
    const QString folder = sandbox->makeProgramFolder(settings);
    const int httpPort = ProgramSandbox::setting(folder, QStringLiteral("httpport")).toInt();
    ProgramProcess *run = nullptr;
    {
        // The child receives its environment when it is started, so the variable can go right
        // afterwards and does not reach later rows.
        const EnvironmentVariable variable("QT_LOGGING_RULES", rules);
        run = sandbox->start(folder);
    }
    QVERIFY2(sandbox->waitUntilServing(run), run->tail().constData());
    // The control channel answers before the HTTP service listens.
    QVERIFY2(run->waitForLog("info zrim.core: HTTP service serving on port", kDeadlineMs) >= 0, run->tail().constData());
    // Gives the HTTP side something to write a debug line about; without a request its absence
    // would prove nothing.
    QVERIFY(!fetch(httpPort, "/").isEmpty());
    // The engine writes its debug lines as it stops.
    QVERIFY(run->terminate(kDeadlineMs));
    const QByteArray log = run->log();
    // Comparing with the expected bool checks absence as strictly as presence.
    QVERIFY2(log.contains(" debug zrim.http: ") == httpDebug, run->tail().constData());
    QVERIFY2(log.contains(" debug zrim.engine: ") == engineDebug, run->tail().constData());
    // An info line has to come through in each row, whatever the setting and the rules do to debug
    // lines.
    QVERIFY2(log.contains("info zrim.app: Stopped\n"), run->tail().constData());
}

void TestProgramLog::journalGetsLevelsAsPrefixes()
{
    const QString folder = sandbox->makeProgramFolder();
    const QString output = sandbox->path(QStringLiteral("journal"));
    // The file must exist before the program starts, because its device and inode go into the
    // environment. The temporary QFile closes it again at the end of the statement.
    QFile(output).open(QIODevice::WriteOnly);
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(output).constData(), &status), 0);
    // Started by hand and not through sandbox->start, since this run needs its own environment and
    // a file as standard error.
    QProcess program;
    QProcessEnvironment environment = sandbox->environment().environment(false);
    // As the service manager hands it over: the device and inode of the journal's stream.
    environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
    program.setProcessEnvironment(environment);
    // Opens the file made above, so the program's standard error has the very device and inode
    // that JOURNAL_STREAM names. Without that match it would not take the stream for the
    // journal's.
    program.setStandardErrorFile(output, QIODevice::Append);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(folder + QStringLiteral("/zrim-source-server"));
    QVERIFY(program.waitForStarted(kDeadlineMs));
    // Opens the file anew at each call to see what the program has added since; an empty result
    // stands for a file that cannot be opened.
    const auto written = [&output] {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY2(QTest::qWaitFor([&] { return written().contains("<6>zrim.core: Catalogue loaded "); }, kDeadlineMs),
             written().constData());
    // Sends SIGTERM. The exit code 0 below shows that the program ends in an orderly way and is
    // not killed by the signal.
    program.terminate();
    QVERIFY(program.waitForFinished(kDeadlineMs));
    QCOMPARE(program.exitCode(), 0);

    const QByteArray log = written();
    QVERIFY2(log.contains("<6>zrim.app: ZRIM Source Server " ZRIM_VERSION " started in "), log.constData());
    QVERIFY2(log.contains("<6>zrim.app: Stopped\n"), log.constData());
    // A line in the plain form starts with the year and fails here, so a single line written in
    // the wrong form is noticed.
    static const QRegularExpression journalLine(QStringLiteral("^<[2-7]>[\\w.]+: "));
    for (const QByteArray &line : linesFrom(log))
        QVERIFY2(journalLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

// AccessLog named relative to the program folder: a line there for every answer, whatever its
// status, none in the program's own log.
void TestProgramLog::accessLogGetsALinePerAnswer()
{
    const QString folder = sandbox->makeProgramFolder(
        {{QStringLiteral("AutoPublishSeconds"), 0}, {QStringLiteral("AccessLog"), QStringLiteral("logs/access.log")}});
    // The test makes the directory itself, before the start, so the program has just the file to
    // create.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/logs")));
    const int httpPort = ProgramSandbox::setting(folder, QStringLiteral("httpport")).toInt();
    const QString media = mediaFolder(QStringLiteral("films"), 1);
    // Here the long-running process gets --publish on its own command line, with no second launch
    // to hand it over.
    ProgramProcess *run = sandbox->start(folder, {QStringLiteral("--publish"), media});
    QVERIFY2(sandbox->waitUntilServing(run), run->tail().constData());
    // Stays empty until the file is published; with a single file the trimmed output is the link
    // itself.
    QByteArray link;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     link = sandbox->launch(folder, {QStringLiteral("--links")}).output.trimmed();
                     return !link.isEmpty();
                 },
                 kDeadlineMs),
             run->tail().constData());
    const QByteArray published = QUrl(QString::fromUtf8(link)).path(QUrl::FullyEncoded).toUtf8();
    const QByteArray unknown = "/0123456789012345678901234567890123456789/none.mp4";
    QVERIFY2(run->waitForLog("info zrim.core: HTTP service serving on port", kDeadlineMs) >= 0, run->tail().constData());
    // The program's own log is searched from here at the end, so what it wrote while starting does
    // not count.
    const qsizetype beforeRequests = run->logSize();
    // One request is read to its end before the next is sent, which fixes the order of the three
    // lines compared below.
    QVERIFY(fetch(httpPort, published).startsWith("HTTP/1.1 206"));
    QVERIFY(fetch(httpPort, unknown).startsWith("HTTP/1.1 404"));
    QVERIFY(fetch(httpPort, "/").startsWith("HTTP/1.1 400"));

    const QString path = folder + QStringLiteral("/logs/access.log");
    // An access log that does not exist yet counts as no lines, so the wait below simply goes on.
    const auto lines = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? linesFrom(file.readAll()) : QList<QByteArray>();
    };
    // The client may have its answer before the line is in the file, so the count is awaited. It
    // must be exactly 3, one line for each request.
    QVERIFY2(QTest::qWaitFor([&] { return lines().size() == 3; }, kDeadlineMs), run->tail().constData());
    // Address, method, target and status, for the file also the 100 bytes of the range. The size
    // of an error answer is left open, so those entries stop at the space after the status.
    const QList<QByteArray> expected{"127.0.0.1 GET " + published + " 206 100", "127.0.0.1 GET " + unknown + " 404 ",
                                     "127.0.0.1 GET / 400 "};
    const QList<QByteArray> written = lines();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QList<QByteArray> fields = written[i].split(' ');
        // Splitting at single spaces must give 7 fields, which also guarantees that fields 1 to 5
        // below exist.
        QVERIFY2(fields.size() == 7, written[i].constData());
        QVERIFY2((fields.mid(1, 5).join(' ') + ' ').startsWith(expected[i]), written[i].constData());
    }
    // Other accounts may neither read nor write the access log, which holds client addresses and
    // targets.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    QVERIFY(run->terminate(kDeadlineMs));
    // Searched after the end of the process, so a line written late would be found too.
    QVERIFY2(!run->log().mid(beforeRequests).contains("none.mp4"), run->tail().constData());
}

QTEST_GUILESS_MAIN(TestProgramLog)
#include "tst_programlog.moc"
