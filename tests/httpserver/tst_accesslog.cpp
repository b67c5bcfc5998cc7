#include "HttpTestSupport.h"

#include "httpserver/AccessLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

AccessLog::Entry entry(const QByteArray &target, int status = 200, qint64 bytes = 1000)
{
    AccessLog::Entry made;
    made.end = std::chrono::system_clock::time_point(1738326896789ms); // 2025-01-31T12:34:56.789Z
    made.client = "127.0.0.1";
    made.method = "GET";
    made.target = target;
    made.status = status;
    made.bodyBytes = bytes;
    made.duration = 1234567us;
    return made;
}

} // namespace

// The access log's lines and its files, written by its own thread.
class TestAccessLog : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lineOfAnAnswer_data();
    void lineOfAnAnswer();
    void linesReachTheFileWhileItRuns();
    void rotatesBySize_data();
    void rotatesBySize();
    void appendsToAFileLeftBefore();
    void unopenableFileIsSaidOnce();
    void fifoInPlaceIsRefused_data();
    void fifoInPlaceIsRefused();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestAccessLog::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestAccessLog::lineOfAnAnswer_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<QByteArray>("line");
    const QByteArray time = "2025-01-31T12:34:56.789Z";
    QTest::newRow("file answer") << QByteArray("/0123456789ABCDEF0123456789ABCDEF01234567/film.mp4") << 206
                                 << QByteArray("127.0.0.1")
                                 << time + " 127.0.0.1 GET /0123456789ABCDEF0123456789ABCDEF01234567/film.mp4 206 1000 1234.567\n";
    QTest::newRow("percent-encoding stays") << QByteArray("/A/My%20Film.mp4?x=1") << 200 << QByteArray("10.0.0.7")
                                            << time + " 10.0.0.7 GET /A/My%20Film.mp4?x=1 200 1000 1234.567\n";
    QTest::newRow("raw bytes escaped") << QByteArray("/a b\"c\\d\te\x1b\xc3\xa9") << 404 << QByteArray("127.0.0.1")
                                       << time + " 127.0.0.1 GET /a\\x20b\\x22c\\x5cd\\x09e\\x1b\\xc3\\xa9 404 1000 1234.567\n";
    QTest::newRow("a line break cannot start a line") << QByteArray("/x\r\n2025-01-01T00:00:00.000Z 6.6.6.6 GET / 200")
                                                      << 200 << QByteArray("127.0.0.1")
                                                      << time + " 127.0.0.1 GET /x\\x0d\\x0a2025-01-01T00:00:00.000Z\\x206.6.6.6"
                                                                "\\x20GET\\x20/\\x20200 200 1000 1234.567\n";
    QTest::newRow("nothing known") << QByteArray() << 0 << QByteArray() << time + " - GET - - 1000 1234.567\n";
}

void TestAccessLog::lineOfAnAnswer()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, client);
    QFETCH(QByteArray, line);
    AccessLog::Entry answer = entry(target, status);
    answer.client = client;
    QCOMPARE(AccessLog::format(answer), line);
}

void TestAccessLog::linesReachTheFileWhileItRuns()
{
    const QString path = dir->filePath(QStringLiteral("access.log"));
    AccessLog log({path, 5, 10});
    log.record(entry("/first"));
    log.record(entry("/second", 404, 85));
    // Written within a flush interval or so, without the log being closed.
    QTRY_COMPARE_WITH_TIMEOUT(HttpTest::readFile(path), AccessLog::format(entry("/first")) + AccessLog::format(entry("/second", 404, 85)),
                              10000);
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

void TestAccessLog::rotatesBySize_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("three files") << 3;
    QTest::newRow("one file") << 1;
}

void TestAccessLog::rotatesBySize()
{
    QFETCH(int, files);
    const QString path = dir->filePath(QStringLiteral("access.log"));
    // About 4.5 MiB of lines of 1 KiB each, numbered, for files of 1 MiB.
    constexpr int count = 4600;
    {
        AccessLog log({path, files, 1});
        for (int i = 0; i < count; ++i) {
            log.record(entry("/" + QByteArray::number(i).rightJustified(6, '0') + '/' + QByteArray(960, 'x')));
            if (i % 1000 == 999)
                QTest::qWait(50); // the writer takes several batches
        }
    }
    // The current file and files - 1 older ones, each of whole lines and at most 1 MiB; the
    // newest lines are all there, in order, from the oldest file to the current one.
    QStringList kept = QDir(dir->path()).entryList(QDir::Files, QDir::Name);
    QStringList expected{QStringLiteral("access.log")};
    for (int index = 1; index < files; ++index)
        expected.append(QStringLiteral("access.log.%1").arg(index));
    QCOMPARE(kept, expected);
    QList<QByteArray> lines;
    for (int index = files - 1; index >= 0; --index) {
        const QByteArray content = HttpTest::readFile(index == 0 ? path : path + QLatin1Char('.') + QString::number(index));
        QVERIFY(content.size() <= 1024 * 1024);
        QVERIFY(content.size() > 1024 * 1024 - 2048 || index == 0);
        QVERIFY(content.endsWith('\n'));
        lines += content.chopped(1).split('\n');
    }
    const int first = count - int(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], AccessLog::format(entry("/" + QByteArray::number(first + i).rightJustified(6, '0') + '/'
                                                    + QByteArray(960, 'x')))
                               .chopped(1));
}

void TestAccessLog::appendsToAFileLeftBefore()
{
    // A restart goes on in the same file; its size counts towards the rotation.
    const QString path = dir->filePath(QStringLiteral("access.log"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(1024 * 1024 - 21, 'e').append('\n'));
    earlier.close();
    {
        AccessLog log({path, 2, 1});
        log.record(entry("/after-the-restart"));
    }
    QCOMPARE(HttpTest::readFile(path), AccessLog::format(entry("/after-the-restart")));
    QCOMPARE(HttpTest::readFile(path + QStringLiteral(".1")).size(), 1024 * 1024 - 20);
}

void TestAccessLog::unopenableFileIsSaidOnce()
{
    const HttpTest::LogCapture log;
    const QString path = dir->filePath(QStringLiteral("missing/access.log"));
    {
        AccessLog accessLog({path, 5, 10});
        accessLog.record(entry("/one"));
        QTest::qWait(int(AccessLog::FlushInterval.count()) * 3);
        accessLog.record(entry("/two"));
    }
    QCOMPARE(log.count(QStringLiteral("The access log")), 1);
    QVERIFY2(log.contains(
                 QStringLiteral("The access log %1 cannot be opened: no such file; its lines are dropped until it can")
                     .arg(path)),
             qPrintable(log.all().join(QLatin1Char('\n'))));
}

void TestAccessLog::fifoInPlaceIsRefused_data()
{
    QTest::addColumn<bool>("withReader");
    QTest::newRow("no reader") << false;
    QTest::newRow("a reader holds it open") << true;
}

void TestAccessLog::fifoInPlaceIsRefused()
{
    // Opened for writing without a reader, a FIFO would hold the writer thread in open()
    // for good, and the log's end, which waits for that thread, with it.
    QFETCH(bool, withReader);
    const HttpTest::LogCapture log;
    const QString path = dir->filePath(QStringLiteral("access.log"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = withReader ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
    QCOMPARE(reader >= 0, withReader);
    {
        AccessLog accessLog({path, 5, 10});
        accessLog.record(entry("/one"));
    }
    if (reader >= 0) {
        char byte = 0;
        // Nothing was ever written into it.
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
        ::close(reader);
    }
    QVERIFY2(log.contains(
                 QStringLiteral("The access log %1 cannot be opened: a FIFO; its lines are dropped until it can").arg(path)),
             qPrintable(log.all().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestAccessLog)
#include "tst_accesslog.moc"
