#include "HttpTestSupport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

using namespace HttpTest;

namespace {

const QByteArray hash = "3000000000000000000000000000000000000001";
constexpr qint64 movieSize = 4 * 1024 * 1024;

// The server's report, waited for on this thread.
HttpViewerReport reportOf(TcpServerThread &server)
{
    auto promise = std::make_shared<std::promise<HttpViewerReport>>();
    std::future<HttpViewerReport> answer = promise->get_future();
    server.reportViewers([promise](HttpViewerReport &&report) { promise->set_value(std::move(report)); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {};
    return answer.get();
}

qint64 endedBytesOf(const HttpViewerReport &report, const lt::sha1_hash &file)
{
    qint64 bytes = 0;
    for (const auto &[ended, sent] : report.endedBytes)
        bytes += ended == file ? sent : 0;
    return bytes;
}

} // namespace

// The server's live answers: every answer that sends a published media file is seen, with
// its client, file, bytes and rate, from its first block until it ends; its bytes then count
// for its file.
class TestHttpViewers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void slowReaderIsAViewerUntilItsAnswerEnds();
    void stalledViewerHasNoRate();
    void otherAnswersAreNoViewers_data();
    void otherAnswersAreNoViewers();
    void stopEndsEveryViewer();

private:
    QString moviePath() const { return m_dir.filePath("movie.mp4"); }

    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(movieSize, 51);
    TcpServerThread m_server;
    quint16 m_port = 0;
};

void TestHttpViewers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(moviePath(), m_movie));
    QVERIFY(writeFile(m_dir.filePath("movie.torrent"), randomBytes(500, 52)));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
    m_server.addPublishedFile(hashOf(hash), m_dir.filePath("movie.torrent"), moviePath(), FileIdentity::ofPath(moviePath()));
    // Nothing sends yet; an empty report also starts the rates' clock.
    const HttpViewerReport empty = reportOf(m_server);
    QVERIFY(empty.viewers.empty());
    QVERIFY(empty.endedBytes.empty());
}

// Every case starts once the connections of the one before have gone and their bytes have
// been reported.
void TestHttpViewers::cleanup()
{
    QVERIFY(waitUntil([&] { return m_server.liveConnections() == 0; }));
    reportOf(m_server);
}

void TestHttpViewers::slowReaderIsAViewerUntilItsAnswerEnds()
{
    const auto before = std::chrono::system_clock::now();
    SlowReader reader(m_port);
    QVERIFY(reader.isConnected());
    QVERIFY(reader.ask(getRequest("/" + hash + "/movie.mp4")));
    const QByteArray start = reader.read(100000);
    QCOMPARE(start.size(), 100000);
    const qsizetype headerSize = headerOf(start).size();

    const auto asked = std::chrono::steady_clock::now();
    HttpViewerReport report = reportOf(m_server);
    QCOMPARE(report.viewers.size(), std::size_t(1));
    const HttpViewer viewer = report.viewers.front();
    QCOMPARE(viewer.hash, hashOf(hash));
    QCOMPARE(viewer.movie, moviePath());
    QCOMPARE(QString::fromStdString(viewer.client.to_string()), QStringLiteral("127.0.0.1"));
    // At least what the client has read; never more than the file.
    QVERIFY2(viewer.bytesSent >= 100000 - headerSize && viewer.bytesSent < movieSize,
             qPrintable(QString::number(viewer.bytesSent)));
    QVERIFY(viewer.rate > 0);
    QVERIFY(viewer.since >= before - std::chrono::seconds(1));
    QVERIFY(viewer.since <= std::chrono::system_clock::now());
    QVERIFY(report.endedBytes.empty());
    // The next report tells the time since this one, over which its rates count.
    const HttpViewerReport next = reportOf(m_server);
    QVERIFY(next.interval.count() > 0);
    QVERIFY(next.interval <= std::chrono::steady_clock::now() - asked);

    // The same answer keeps its number while it goes on; the socket takes more once the
    // client has read some of what it holds.
    QByteArray received = start;
    QVERIFY(waitUntil([&] {
        received += reader.read(65536);
        report = reportOf(m_server);
        return report.viewers.size() == 1 && report.viewers.front().bytesSent > viewer.bytesSent;
    }));
    QCOMPARE(report.viewers.front().id, viewer.id);

    // Read to the end: the answer is gone and its body counts for the file.
    received += reader.read(movieSize + headerSize - received.size());
    QVERIFY(bodyOf(received) == m_movie);
    qint64 ended = 0;
    QVERIFY(waitUntil([&] {
        report = reportOf(m_server);
        ended += endedBytesOf(report, hashOf(hash));
        return report.viewers.empty() && ended > 0;
    }));
    QCOMPARE(ended, movieSize);
}

void TestHttpViewers::stalledViewerHasNoRate()
{
    SlowReader reader(m_port);
    QVERIFY(reader.isConnected());
    QVERIFY(reader.ask(getRequest("/" + hash + "/movie.mp4")));
    QCOMPARE(reader.read(50000).size(), 50000);

    // The client reads no more: once the socket's buffers are full, nothing moves.
    HttpViewerReport report;
    qint64 previous = -1;
    QVERIFY(waitUntil([&] {
        QThread::msleep(50);
        report = reportOf(m_server);
        if (report.viewers.size() != 1)
            return false;
        const bool still = report.viewers.front().bytesSent == previous;
        previous = report.viewers.front().bytesSent;
        return still;
    }));
    QCOMPARE(report.viewers.front().rate, qint64(0));
    QVERIFY(report.viewers.front().bytesSent < movieSize);
}

void TestHttpViewers::otherAnswersAreNoViewers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qint64>("fileBytes"); // what the answer's body counts for the file

    const QByteArray path = "/" + hash + "/movie.mp4";
    QTest::newRow("a range counts its body") << getRequest(path, "Range: bytes=1000-1999\r\n") << qint64(1000);
    QTest::newRow("HEAD") << ("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << qint64(0);
    QTest::newRow("range past the end") << getRequest(path, "Range: bytes=99999999-\r\n") << qint64(0);
    QTest::newRow(".torrent") << getRequest("/" + hash + "/TORRENT") << qint64(0);
    QTest::newRow("unknown file") << getRequest("/" + QByteArray(40, 'E') + "/movie.mp4") << qint64(0);
    QTest::newRow("bad request") << getRequest("/") << qint64(0);
}

void TestHttpViewers::otherAnswersAreNoViewers()
{
    QFETCH(QByteArray, request);
    QFETCH(qint64, fileBytes);

    const Exchange answer = exchange(m_port, request);
    QVERIFY(answer.closedByServer);
    QVERIFY(!answer.received.isEmpty());

    // The connection lets go of its answer right after it closed it.
    qint64 ended = 0;
    QVERIFY(waitUntil([&] {
        const HttpViewerReport report = reportOf(m_server);
        ended += endedBytesOf(report, hashOf(hash));
        return report.viewers.empty() && m_server.liveConnections() == 0;
    }));
    ended += endedBytesOf(reportOf(m_server), hashOf(hash));
    QCOMPARE(ended, fileBytes);
}

void TestHttpViewers::stopEndsEveryViewer()
{
    TcpServerThread server;
    const quint16 port = startServer(server);
    QVERIFY(port != 0);
    server.addPublishedFile(hashOf(hash), m_dir.filePath("movie.torrent"), moviePath(), FileIdentity::ofPath(moviePath()));
    SlowReader reader(port);
    QVERIFY(reader.isConnected());
    QVERIFY(reader.ask(getRequest("/" + hash + "/movie.mp4")));
    QCOMPARE(reader.read(20000).size(), 20000);
    QCOMPARE(reportOf(server).viewers.size(), std::size_t(1));

    // Without a server thread the report comes at once, on the caller's thread.
    server.stop();
    bool answeredHere = false;
    HttpViewerReport report;
    server.reportViewers([&](HttpViewerReport &&stopped) {
        answeredHere = true;
        report = std::move(stopped);
    });
    QVERIFY(answeredHere);
    QVERIFY(report.viewers.empty());
    QVERIFY(endedBytesOf(report, hashOf(hash)) > 0);
}

QTEST_GUILESS_MAIN(TestHttpViewers)
#include "tst_httpviewers.moc"
