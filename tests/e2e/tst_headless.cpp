// The real program on a machine without a display: started with no DISPLAY and no -platform
// option, driven from the shell, watched by an HTTP client and by opentracker.
#include "ExternalTool.h"
#include "OpenTracker.h"
#include "ProgramSandbox.h"
#include "TorrentFiles.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kStartMs = 30000;
constexpr int kPublishMs = 60000;

// The status line of one GET of path on 127.0.0.1:port; empty when nothing answers.
QByteArray statusLine(int port, const QByteArray &path)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!client.waitForConnected(2000))
        return {};
    client.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && client.waitForReadyRead(3000))
        answer += client.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

// Whether the process has loaded a Qt platform plugin: only a GUI application does.
bool loadedPlatformPlugin(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/platforms/libq");
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // A run a failed case left behind ends with its sandbox.
    void cleanup() { sandbox.reset(); }

    void commandsNeedNoDisplay();
    void startWithoutDisplayServesAndWithdraws();
    void platformOptionStillShowsTheWindow();

private:
    // The --status line "name: value".
    static QString figure(const QByteArray &status, const QString &name);

    std::unique_ptr<ProgramSandbox> sandbox;
    QTemporaryDir mediaFolder;
    OpenTracker tracker;
    QString media;
    QList<QByteArray> hashes; // of media/a.mkv and media/sub/b.mp4, 256 KiB pieces
};

void TestHeadless::initTestCase()
{
    const QString absent = ExternalTool::missing({QStringLiteral("mktorrent"), QStringLiteral("opentracker")});
    if (!absent.isEmpty())
        QSKIP(qPrintable(absent));
    QVERIFY(mediaFolder.isValid());
    media = mediaFolder.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media + QStringLiteral("/sub")));
    QVERIFY(!writeMediaFile(media, QStringLiteral("a.mkv"), 700000, 1).isEmpty());
    QVERIFY(!writeMediaFile(media + QStringLiteral("/sub"), QStringLiteral("b.mp4"), 300000, 2).isEmpty());
    // The info-hashes the program's .torrent files will have, made by a tool of its own, so
    // that the tracker takes the program's first announces.
    for (const QString &file : {media + QStringLiteral("/a.mkv"), media + QStringLiteral("/sub/b.mp4")}) {
        const QString torrent = mediaFolder.filePath(QFileInfo(file).fileName() + QStringLiteral(".torrent"));
        const ExternalTool::Result made =
            ExternalTool::run(QStringLiteral("mktorrent"), {QStringLiteral("-l"), QStringLiteral("18"),
                                                            QStringLiteral("-o"), torrent, file},
                              60000);
        QVERIFY2(made.succeeded(), made.describe().constData());
        hashes.append(infoHashOf(readTorrentFile(torrent)));
    }
    QVERIFY(tracker.start(hashes));
}

void TestHeadless::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    sandbox->setDisplay(false);
}

QString TestHeadless::figure(const QByteArray &status, const QString &name)
{
    for (const QString &line : QString::fromUtf8(status).split(QLatin1Char('\n'))) {
        if (line.startsWith(name + QLatin1String(": ")))
            return line.mid(name.size() + 2);
    }
    return {};
}

void TestHeadless::commandsNeedNoDisplay()
{
    const QString folder = sandbox->makeProgramFolder();
    QVERIFY(!folder.isEmpty());
    const ProgramSandbox::Launch help = sandbox->launch(folder, {QStringLiteral("--help")});
    QVERIFY2(help.finished && help.exitCode == 0, help.describe().constData());
    QVERIFY(help.output.startsWith("Usage: zrim-source-server"));
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")});
    QVERIFY2(status.finished && status.exitCode == 1, status.describe().constData());
    QVERIFY(status.error.contains("No instance of the ZRIM Source Server is running."));
}

void TestHeadless::startWithoutDisplayServesAndWithdraws()
{
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("PieceSize"), 256},
                                                       {QStringLiteral("AutoPublishSeconds"), 0}});
    QVERIFY(ProgramSandbox::writeXmlCache(folder, ProgramSandbox::configurationDocument({tracker.announceUrl()})));
    const int httpPort = ProgramSandbox::setting(folder, QStringLiteral("httpport")).toInt();
    ProgramProcess *program = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(program, kStartMs), program->tail().constData());
    QVERIFY(program->log().contains("Running headless: no window"));
    QVERIFY(!loadedPlatformPlugin(program->processId()));

    const ProgramSandbox::Launch publish = sandbox->launch(folder, {QStringLiteral("--publish"), media});
    QVERIFY2(publish.exitCode == 0, publish.describe().constData());
    QCOMPARE(publish.output, QStringLiteral("Publishing %1: 2 media files\n").arg(media).toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(figure(sandbox->launch(folder, {QStringLiteral("--status")}).output,
                                     QStringLiteral("published files")),
                              QStringLiteral("2"), kPublishMs);
    const QByteArray status = sandbox->launch(folder, {QStringLiteral("--status")}).output;
    QCOMPARE(figure(status, QStringLiteral("http serving")), QStringLiteral("yes"));
    QCOMPARE(figure(status, QStringLiteral("public directories")), QStringLiteral("1"));

    const ProgramSandbox::Launch links = sandbox->launch(folder, {QStringLiteral("--links")});
    QVERIFY2(links.exitCode == 0, links.describe().constData());
    const QList<QByteArray> lines = links.output.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QByteArray prefix = "http://127.0.0.1:" + QByteArray::number(httpPort) + "/";
    QCOMPARE(lines.at(0), prefix + hashes.at(0).toHex().toUpper() + "/media_a.mkv");
    QCOMPARE(lines.at(1), prefix + hashes.at(1).toHex().toUpper() + "/sub_b.mp4");
    const QByteArray file = "/" + hashes.at(0).toHex().toUpper() + "/a.mkv";
    const QByteArray torrent = "/" + hashes.at(0).toHex().toUpper() + "/TORRENT";
    QCOMPARE(statusLine(httpPort, file), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(statusLine(httpPort, torrent), QByteArray("HTTP/1.1 200 OK"));
    for (const QByteArray &hash : std::as_const(hashes))
        QTRY_VERIFY2_WITH_TIMEOUT(tracker.scrape(hash).complete >= 1, program->tail().constData(), kPublishMs);

    const ProgramSandbox::Launch removal = sandbox->launch(folder, {QStringLiteral("--remove"), media});
    QVERIFY2(removal.exitCode == 0, removal.describe().constData());
    QCOMPARE(removal.output, QStringLiteral("Removed %1\n").arg(media).toUtf8());
    QCOMPARE(figure(sandbox->launch(folder, {QStringLiteral("--status")}).output, QStringLiteral("published files")),
             QStringLiteral("0"));
    QCOMPARE(sandbox->launch(folder, {QStringLiteral("--links")}).output, QByteArray());
    // Withdrawn: the tracker no longer counts the program as a seed, and the server no longer
    // answers for the file or its .torrent (within a second).
    for (const QByteArray &hash : std::as_const(hashes))
        QTRY_COMPARE_WITH_TIMEOUT(tracker.scrape(hash).complete, 0, kPublishMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusLine(httpPort, file), QByteArray("HTTP/1.1 404 Not Found"), 1000);
    QCOMPARE(statusLine(httpPort, torrent), QByteArray("HTTP/1.1 404 Not Found"));

    const ProgramSandbox::Launch exit = sandbox->launch(folder, {QStringLiteral("--exit")});
    QVERIFY2(exit.exitCode == 0, exit.describe().constData());
    QVERIFY2(program->waitForEnd(kStartMs), program->tail().constData());
    QCOMPARE(program->exitCode(), 0);
}

// -platform names Qt's platform for the window: the program then shows its window there, with
// or without a display.
void TestHeadless::platformOptionStillShowsTheWindow()
{
    const QString folder = sandbox->makeProgramFolder();
    ProgramProcess *program = sandbox->start(folder, {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY2(sandbox->waitUntilServing(program, kStartMs), program->tail().constData());
    QVERIFY(!program->log().contains("Running headless"));
    QVERIFY(loadedPlatformPlugin(program->processId()));
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")});
    QVERIFY2(status.exitCode == 0, status.describe().constData());
    QCOMPARE(figure(status.output, QStringLiteral("http serving")), QStringLiteral("yes"));
    QVERIFY2(program->terminate(kStartMs), program->tail().constData());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
