// What outside input can put in the place of the program's files, and what a later launch
// can forward: the real program must start, load, answer and exit all the same.
#include "ProgramSandbox.h"
#include "TorrentFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

namespace {

constexpr int kDeadlineMs = 60000;

QString firstFile(const QString &folder, const QString &pattern)
{
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
    return names.isEmpty() ? QString() : folder + QLatin1Char('/') + names.first();
}

bool makeFifo(const QString &path)
{
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

QByteArray document(const QString &updateLink)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>\n <trackerlist>udp://127.0.0.1:1</trackerlist>\n"
           " <appupdate version=\"9.0.0\">" + updateLink.toHtmlEscaped().toUtf8() + "</appupdate>\n</content>\n";
}

} // namespace

class TestFaultsFifo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fifoInPlaceOfAFile_data();
    void fifoInPlaceOfAFile();
    void forwardedFileNameLeavesTheInstanceRunning();

private:
    // Ends the instance with "--exit"; its exit code, or -1 when it did not end in time.
    int exitInstance(ProgramProcess *instance);

    std::unique_ptr<ProgramSandbox> sandbox;
    // A program folder that published two files and ended: each row starts from a copy.
    QString published;
    QString films;
    // Where the next start looks for a published file's .resume (relative to the folder).
    QString resumeFile;
};

void TestFaultsFifo::initTestCase()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    films = sandbox->path(QStringLiteral("films"));
    QVERIFY(QDir().mkpath(films));
    QVERIFY(!writeMediaFile(films, QStringLiteral("one.mkv"), 300000, 1).isEmpty());
    QVERIFY(!writeMediaFile(films, QStringLiteral("two.mkv"), 200000, 2).isEmpty());
    published = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    QVERIFY(!published.isEmpty());

    ProgramProcess *run = sandbox->start(published, {QStringLiteral("--publish"), films});
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    // Both seeded and served, and the catalogue loaded: the exit saves it.
    QVERIFY2(run->waitForLog("info zrim.core: Catalogue loaded ", kDeadlineMs) >= 0, run->tail().constData());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return sandbox->launch(published, {QStringLiteral("--status")}).output.contains("published files: 2");
                 },
                 kDeadlineMs),
             run->tail().constData());
    QCOMPARE(exitInstance(run), 0);
    for (const char *pattern : {".ses_state", "model.state", "model.state.1"})
        QVERIFY2(!firstFile(published + QStringLiteral("/metadata"), QString::fromLatin1(pattern)).isEmpty(), pattern);
    // A seed that served nothing keeps no .resume; one that served has one, which the next
    // start reads: its place is named after a published file's info-hash.
    const QString torrent = firstFile(published + QStringLiteral("/torrents"), QStringLiteral("*.torrent"));
    QVERIFY(!torrent.isEmpty());
    resumeFile = QStringLiteral("metadata/") + QString::fromLatin1(infoHashOf(readTorrentFile(torrent)).toHex())
                 + QStringLiteral(".resume");
}

int TestFaultsFifo::exitInstance(ProgramProcess *instance)
{
    const ProgramSandbox::Launch launch = sandbox->launch(instance->folder(), {QStringLiteral("--exit")}, kDeadlineMs);
    if (!launch.finished || launch.exitCode != 0 || !instance->waitForEnd(kDeadlineMs))
        return -1;
    return instance->crashed() ? -1 : instance->exitCode();
}

// Which file becomes a FIFO (relative to the program folder, a pattern), and the settings
// the row adds. A FIFO holds the open of whoever reads it until a writer comes: a start, a
// load or an exit that waited for one would never end.
void TestFaultsFifo::fifoInPlaceOfAFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("document");
    QTest::newRow("the session state") << "metadata/.ses_state" << "";
    QTest::newRow("a resume file") << resumeFile << "";
    QTest::newRow("a published .torrent") << "torrents/*.torrent" << "";
    QTest::newRow("the catalogue") << "metadata/model.state" << "";
    // The remote document names an update by a local path.
    QTest::newRow("the cached document's update") << "update.torrent" << "cached";
    QTest::newRow("the fetched document's update") << "update.torrent" << "fetched";
    QTest::newRow("the document itself") << "config.xml" << "file";
}

void TestFaultsFifo::fifoInPlaceOfAFile()
{
    QFETCH(QString, file);
    QFETCH(QString, document);
    const QString folder = sandbox->path(QStringLiteral("run-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), published, folder});
    QVERIFY(copy.waitForFinished(30000) && copy.exitCode() == 0);

    const QString pattern = folder + QLatin1Char('/') + file;
    const QString fifo = pattern.contains(QLatin1Char('*')) ? firstFile(QFileInfo(pattern).path(), QFileInfo(pattern).fileName())
                                                            : pattern;
    QVERIFY(!fifo.isEmpty());
    QVERIFY(makeFifo(fifo));
    const QString updateFifo = folder + QStringLiteral("/update.torrent");
    if (document == QLatin1String("cached"))
        QVERIFY(ProgramSandbox::writeXmlCache(folder, ::document(updateFifo)));
    if (document == QLatin1String("fetched")) {
        QFile served(folder + QStringLiteral("/served.xml"));
        QVERIFY(served.open(QIODevice::WriteOnly));
        served.write(::document(updateFifo));
    }
    if (!document.isEmpty() && document != QLatin1String("cached")) {
        const QString address = folder + (document == QLatin1String("file") ? QStringLiteral("/config.xml")
                                                                          : QStringLiteral("/served.xml"));
        QVERIFY(ProgramSandbox::writeSettings(folder, {{QStringLiteral("xmlConfigUrl"), QUrl::fromLocalFile(address).toString()}}));
    }

    ProgramProcess *run = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    // Refused at once, with the path named; the fetch comes a few seconds after the start.
    const QByteArray refused = "Not a regular file, not read: " + QFile::encodeName(fifo) + " (a FIFO)";
    QVERIFY2(run->waitForLog(refused, kDeadlineMs) >= 0, run->tail().constData());
    QVERIFY2(run->waitForLog("info zrim.core: Catalogue loaded ", kDeadlineMs) >= 0, run->tail().constData());
    // The program still answers, and still serves what the FIFO did not take away.
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")}, kDeadlineMs);
    QVERIFY2(status.finished && status.exitCode == 0, status.describe().constData());
    QVERIFY2(status.output.contains("public directories: 1"), status.output.constData());
    QCOMPARE(exitInstance(run), 0);
}

// A file name that holds "-exit" is only logged; "-exit" as a whole argument ends the program.
void TestFaultsFifo::forwardedFileNameLeavesTheInstanceRunning()
{
    // The updater's debug line shows that the command line reached it.
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("DebugLog"), true}});
    ProgramProcess *run = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());

    for (const QString &name : {QStringLiteral("/films/pre-exit-scene.mkv"), QStringLiteral("/films/x\n-exit")}) {
        const qsizetype from = run->logSize();
        const ProgramSandbox::Launch forwarded = sandbox->launch(folder, {name}, kDeadlineMs);
        QVERIFY2(forwarded.finished && forwarded.exitCode == 0, forwarded.describe().constData());
        QVERIFY2(run->waitForLog("ApplicationUpdate::remoteArguments", kDeadlineMs, from) >= 0, run->tail().constData());
        const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")}, kDeadlineMs);
        QVERIFY2(status.finished && status.exitCode == 0, status.describe().constData());
        QVERIFY(run->isRunning());
    }

    const ProgramSandbox::Launch exit = sandbox->launch(folder, {QStringLiteral("-exit")}, kDeadlineMs);
    QVERIFY2(exit.finished && exit.exitCode == 0, exit.describe().constData());
    QVERIFY2(run->waitForEnd(kDeadlineMs), run->tail().constData());
    QCOMPARE(run->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestFaultsFifo)
#include "tst_faultsfifo.moc"
