#include "HttpTestSupport.h"

#include "httpserver/AccessLog.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using namespace HttpTest;

namespace {

const QByteArray hash = "2000000000000000000000000000000000000001";
const QByteArray bigHash = "2000000000000000000000000000000000000002";
constexpr qint64 bigSize = 256 * 1024 * 1024;

QList<QByteArray> linesOf(const QString &path)
{
    QList<QByteArray> lines = readFile(path).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

// Every answer of the real server gets one line in its access log, with what it sent.
class TestHttpAccessLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerGetsItsLine_data();
    void answerGetsItsLine();
    void clientThatLeavesEarly();
    void answerCutByAStop();
    void noRequestNoLine();

private:
    // The line that the next answer adds, once it is there.
    QByteArray nextLine(const QString &path, qsizetype before);

    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(100000, 41);
    QByteArray m_torrent = randomBytes(700, 42);
    QString m_logPath;
    TcpServerThread m_server;
    quint16 m_port = 0;
};

void TestHttpAccessLog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("movie.mp4"), m_movie));
    QVERIFY(writeFile(m_dir.filePath("movie.torrent"), m_torrent));
    // Sparse: the server reads zeros, nothing is written to the disk.
    QVERIFY(writeFile(m_dir.filePath("big.mkv"), QByteArray()));
    QVERIFY(QFile::resize(m_dir.filePath("big.mkv"), bigSize));
    m_logPath = m_dir.filePath("access.log");
    m_server.setAccessLog(std::make_shared<AccessLog>(AccessLog::Options{m_logPath, 5, 10}));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
    m_server.addPublishedFile(hashOf(hash), m_dir.filePath("movie.torrent"), m_dir.filePath("movie.mp4"), FileIdentity::ofPath(m_dir.filePath("movie.mp4")));
    m_server.addPublishedFile(hashOf(bigHash), m_dir.filePath("movie.torrent"), m_dir.filePath("big.mkv"), FileIdentity::ofPath(m_dir.filePath("big.mkv")));
}

QByteArray TestHttpAccessLog::nextLine(const QString &path, qsizetype before)
{
    QList<QByteArray> lines;
    const bool written = waitUntil([&] {
        lines = linesOf(path);
        return lines.size() > before;
    });
    return written && lines.size() == before + 1 ? lines.last() : QByteArray();
}

void TestHttpAccessLog::answerGetsItsLine_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("fields");
    const QByteArray file = "/" + hash + "/movie.mp4";
    const auto row = [](const char *name, const QByteArray &request, const QByteArray &fields) {
        QTest::newRow(name) << request << fields;
    };
    // fields: client, method, target, status, body bytes, as the line gives them.
    row("whole file", getRequest(file), "127.0.0.1 GET " + file + " 200 100000");
    row("range", getRequest(file, "Range: bytes=1000-1999\r\n"), "127.0.0.1 GET " + file + " 206 1000");
    row("head", "HEAD " + file + " HTTP/1.1\r\n\r\n", "127.0.0.1 HEAD " + file + " 200 0");
    row("range past the end", getRequest(file, "Range: bytes=200000-\r\n"), "127.0.0.1 GET " + file + " 416 0");
    row(".torrent", getRequest("/" + hash + "/TORRENT"), "127.0.0.1 GET /" + hash + "/TORRENT 200 700");
    row("not published", getRequest("/" + QByteArray(40, 'A') + "/x.mp4"),
        "127.0.0.1 GET /" + QByteArray(40, 'A') + "/x.mp4 404 85");
    row("no info-hash", getRequest("/favicon.ico"), "127.0.0.1 GET /favicon.ico 400 89");
    row("post with a body", "POST " + file + " HTTP/1.1\r\nContent-Length: 3\r\nRange: bytes=0-9\r\n\r\nabc",
        "127.0.0.1 POST " + file + " 206 10");
    row("target escaped", getRequest("/" + hash + "/a\"b\\c\x7f"),
        "127.0.0.1 GET /" + hash + "/a\\x22b\\x5cc\\x7f 200 100000");
}

void TestHttpAccessLog::answerGetsItsLine()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, fields);
    const qsizetype before = linesOf(m_logPath).size();
    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(exchange(m_port, request).closedByServer);
    const QByteArray line = nextLine(m_logPath, before);
    const qint64 seenAt = QDateTime::currentMSecsSinceEpoch();

    const QList<QByteArray> parts = line.split(' ');
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.mid(1, 5).join(' '), fields);
    // When the answer ended, in UTC.
    const QDateTime end = QDateTime::fromString(QString::fromLatin1(parts[0]), Qt::ISODateWithMs);
    QVERIFY2(parts[0].endsWith('Z') && end.isValid(), line.constData());
    QVERIFY2(end.toMSecsSinceEpoch() >= sentAt - 1 && end.toMSecsSinceEpoch() <= seenAt, line.constData());
    bool isNumber = false;
    QVERIFY2(parts[6].toDouble(&isNumber) >= 0 && isNumber && parts[6].indexOf('.') == parts[6].size() - 4,
             line.constData());
}

void TestHttpAccessLog::clientThatLeavesEarly()
{
    // The line says what was sent before the client went: less than the answer announced.
    const qsizetype before = linesOf(m_logPath).size();
    const int client = connectClient(m_port);
    QVERIFY(client >= 0);
    const QByteArray request = getRequest("/" + bigHash + "/big.mkv");
    QCOMPARE(::write(client, request.constData(), size_t(request.size())), ssize_t(request.size()));
    char buffer[65536];
    qint64 received = 0;
    while (received < 1024 * 1024) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        QVERIFY(n > 0);
        received += n;
    }
    ::close(client);
    const QList<QByteArray> parts = nextLine(m_logPath, before).split(' ');
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.mid(1, 4).join(' '), "127.0.0.1 GET /" + bigHash + "/big.mkv 200");
    const qint64 body = parts[5].toLongLong();
    QVERIFY2(body >= received - 1024 && body < bigSize, parts[5].constData());
}

void TestHttpAccessLog::answerCutByAStop()
{
    const QString path = m_dir.filePath("stopped.log");
    TcpServerThread server;
    server.setAccessLog(std::make_shared<AccessLog>(AccessLog::Options{path, 5, 10}));
    server.addPublishedFile(hashOf(bigHash), m_dir.filePath("movie.torrent"), m_dir.filePath("big.mkv"), FileIdentity::ofPath(m_dir.filePath("big.mkv")));
    const quint16 port = startServer(server);
    QVERIFY(port != 0);
    const int client = connectClient(port);
    QVERIFY(client >= 0);
    const QByteArray request = getRequest("/" + bigHash + "/big.mkv", "Range: bytes=10-\r\n");
    QCOMPARE(::write(client, request.constData(), size_t(request.size())), ssize_t(request.size()));
    char buffer[4096];
    QVERIFY(::read(client, buffer, sizeof buffer) > 0);
    // The client reads no more; the answer is under way when the server stops.
    server.stop();
    ::close(client);
    const QList<QByteArray> parts = nextLine(path, 0).split(' ');
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.mid(1, 4).join(' '), "127.0.0.1 GET /" + bigHash + "/big.mkv 206");
    QVERIFY(parts[5].toLongLong() < bigSize);
}

void TestHttpAccessLog::noRequestNoLine()
{
    // Connections that never complete a request, or whose request is refused unanswered,
    // got no answer and write no line; the next answer's line is the only new one.
    const qsizetype before = linesOf(m_logPath).size();
    {
        const int silent = connectClient(m_port);
        QVERIFY(silent >= 0);
        ::close(silent);
    }
    QVERIFY(exchange(m_port, "GARBAGE\r\n\r\n").closedByServer);
    QVERIFY(exchange(m_port, getRequest("/favicon.ico")).closedByServer);
    const QByteArray line = nextLine(m_logPath, before);
    QVERIFY2(line.contains(" GET /favicon.ico 400 89 "), line.constData());
    QTest::qWait(int(AccessLog::FlushInterval.count()) * 2);
    QCOMPARE(linesOf(m_logPath).size(), before + 1);
}

QTEST_GUILESS_MAIN(TestHttpAccessLog)
#include "tst_httpaccesslog.moc"
