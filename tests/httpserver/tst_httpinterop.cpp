/*
 * Publishes one movie and its .torrent on a server listening on loopback, then fetches them with
 * the command-line clients curl and aria2c, checking exit codes, headers and bytes. initTestCase,
 * which Qt Test runs before the cases, writes the files and leaves the port and the publication
 * that the cases share. The cases go through runTool, which blocks the test thread until the
 * client ends, so the server has to answer from another thread.
 */
#include "HttpTestSupport.h"

#include "httpserver/TcpServerThread.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace HttpTest;

namespace {

const QByteArray hash = "3000000000000000000000000000000000000001";

struct Run
{
    // -1 stands until a client has exited normally, so a missing tool, a timeout and a crash all
    // fail a check for exit code 0.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs an independent client to completion, bounded in time.
Run runTool(const QString &tool, const QStringList &arguments, int timeoutMs = 60000)
{
    Run run;
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        run.errors = tool.toUtf8() + " is not installed";
        return run;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        // Waiting again after the kill lets the child be reaped before the QProcess goes out of
        // scope.
        process.kill();
        process.waitForFinished(5000);
        run.errors = "timed out";
        return run;
    }
    // exitCode() means something only after a normal exit; a crashed client is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

} // namespace

// The server as real players and download tools see it.
class TestHttpInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curlRanges_data();
    void curlRanges();
    void curlMetadata();
    void curlNotFound();
    void aria2cSegmentedDownload();

private:
    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(m_port), QString::fromLatin1(path));
    }

    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(12 * 1024 * 1024 + 321, 31);
    QByteArray m_torrent = randomBytes(4000, 32);
    // Declared after m_dir and so destroyed before it: the server is gone by the time the
    // directory with its files is removed.
    TcpServerThread m_server;
    quint16 m_port = 0;
};

void TestHttpInterop::initTestCase()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("movie.mp4"), m_movie));
    QVERIFY(writeFile(m_dir.filePath("movie.torrent"), m_torrent));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
    // The identity is taken from the path at this moment, so the movie has to be on disk already.
    m_server.addPublishedFile(hashOf(hash), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
}

void TestHttpInterop::curlRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");

    QTest::newRow("whole file") << QString() << 0 << int(m_movie.size());
    QTest::newRow("middle") << "1000-1999" << 1000 << 1000;
    // The movie has 12 * 1048576 + 321 = 12583233 bytes, so this open range covers the last 1233.
    QTest::newRow("to the end") << "12582000-" << 12582000 << int(m_movie.size()) - 12582000;
}

void TestHttpInterop::curlRanges()
{
    QFETCH(QString, range);
    QFETCH(int, from);
    QFETCH(int, length);
    const QString out = m_dir.filePath("curl.out");
    // --fail turns an HTTP error status into a nonzero exit code, which the check on exitCode then
    // catches.
    QStringList arguments = {"--silent", "--show-error", "--fail", "--max-time", "60", "--output", out};
    if (!range.isEmpty())
        arguments << "--range" << range;
    const Run run = runTool("curl", arguments << url("/" + hash + "/movie.mp4"));
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QVERIFY(readFile(out) == m_movie.mid(from, length));
}

void TestHttpInterop::curlMetadata()
{
    const Run run = runTool("curl", {"--silent", "--show-error", "--fail", "--include", "--max-time", "30",
                                     url("/" + hash + "/TORRENT")});
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QCOMPARE(headerOf(run.output), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nAccept-Ranges: bytes\r\n"
                                              "content-type: application/x-bittorrent\r\nServer: Nginx\r\nConnection: Close\r\n\r\n"));
    QVERIFY(bodyOf(run.output) == m_torrent);
}

void TestHttpInterop::curlNotFound()
{
    // Without --fail a 404 still exits with 0. The body goes to a file, so standard output holds
    // just the status code.
    const Run run = runTool("curl", {"--silent", "--max-time", "30", "--write-out", "%{http_code}", "--output",
                                     m_dir.filePath("missing.out"), url("/" + QByteArray(40, 'D') + "/movie.mp4")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray("404"));
}

void TestHttpInterop::aria2cSegmentedDownload()
{
    // Eight connections, each fetching its own ranges of the file, one request per connection.
    const QString target = m_dir.filePath("aria2");
    // The 12 MiB file is large enough for eight ranges of about 1.5 MiB, each above the 1 MiB
    // minimum.
    const Run run = runTool("aria2c", {"--split=8", "--max-connection-per-server=8", "--min-split-size=1M",
                                       "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
                                       "--max-tries=3", "--retry-wait=1", "--timeout=30", "--summary-interval=0",
                                       "--console-log-level=warn", "--no-conf=true", "--dir", target, "--out",
                                       "movie.mp4", url("/" + hash + "/movie.mp4")},
                            120000);
    QVERIFY2(run.exitCode == 0, (run.output + run.errors).constData());
    const QByteArray downloaded = readFile(target + "/movie.mp4");
    QCOMPARE(downloaded.size(), m_movie.size());
    QCOMPARE(QCryptographicHash::hash(downloaded, QCryptographicHash::Sha1),
             QCryptographicHash::hash(m_movie, QCryptographicHash::Sha1));
}

QTEST_GUILESS_MAIN(TestHttpInterop)
#include "tst_httpinterop.moc"
