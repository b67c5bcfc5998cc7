/*
 * Drives the HTTP answer producers directly, without sockets: a request text is parsed, routed and
 * turned into a producer, whose blocks, states, byte counts and log lines are then checked.
 * initTestCase writes the files and publishes them in one HttpServerState that the cases share, so
 * counters are compared by difference and a case that changes a file publishes it under a hash of
 * its own. A complete answer moves from HeaderReplied through ContentReplied to HttpReplied, the
 * last step coming with an empty block; a file body that can't be completed ends in ReadStalled.
 * Bodies are taken either as blocks from readData or as a file region whose progress the caller
 * reports back.
 */
#include "HttpTestSupport.h"

#include "httpserver/HttpBadRequest.h"
#include "httpserver/HttpRequestParser.h"
#include "httpserver/HttpRouter.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/HttpTorrentFile.h"
#include "httpserver/HttpTorrentMetadata.h"
#include "httpserver/PublishedFiles.h"
#include "util/InfoHash.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HttpTest;

namespace {

// Hashes of this test's publications.
const QString smallHash = QStringLiteral("1000000000000000000000000000000000000001");
const QString largeHash = QStringLiteral("1000000000000000000000000000000000000002");
const QString emptyHash = QStringLiteral("1000000000000000000000000000000000000003");
const QString missingHash = QStringLiteral("1000000000000000000000000000000000000004");
// Published by the case that shrinks the file, not by initTestCase, so no other case meets the
// damaged file.
const QString shrinkingHash = QStringLiteral("1000000000000000000000000000000000000005");
const QString longHash = QStringLiteral("1000000000000000000000000000000000000006");
// Must stay unpublished: the not-found cases rely on the lookup failing.
const QString unknownHash = QStringLiteral("10000000000000000000000000000000000000FF");
const QString fifoHash = QStringLiteral("1000000000000000000000000000000000000007");
const QString deviceHash = QStringLiteral("1000000000000000000000000000000000000008");
const QString directoryHash = QStringLiteral("1000000000000000000000000000000000000009");
const QString bigTorrentHash = QStringLiteral("100000000000000000000000000000000000000A");
const QString largestTorrentHash = QStringLiteral("100000000000000000000000000000000000000B");
const QString longTorrentHash = QStringLiteral("100000000000000000000000000000000000000C");
const QString webmHash = QStringLiteral("100000000000000000000000000000000000000D");
const QString unknownSuffixHash = QStringLiteral("100000000000000000000000000000000000000E");



// Every block of the answer up to (not including) the first empty one, at most limit blocks.
QList<QByteArray> drain(AbstractHttpFile &producer, int limit = 1000)
{
    // The empty block that ends the loop is consumed, so the producer has already made the state
    // change that goes with it. Reaching the limit stops without another read, which keeps a
    // producer that never ends from hanging the test.
    QList<QByteArray> blocks;
    QByteArray block;
    while (blocks.size() < limit) {
        producer.readData(block);
        if (block.isEmpty())
            break;
        blocks.append(block);
    }
    return blocks;
}

// Lowers the process's open-file limit so that no descriptor is left while it lives.
class NoDescriptorsLeft
{
public:
    NoDescriptorsLeft()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // A new descriptor gets the lowest free number, which must lie below the limit.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        // The soft limit is one above the highest descriptor number allowed. If 7 is the lowest
        // free number, a limit of 7 allows 0 to 6, all in use, so the next open fails. The hard
        // limit is left alone, because an unprivileged process could not raise it again.
        rlimit tight = m_saved;
        tight.rlim_cur = rlim_t(lowestFree);
        m_lowered = lowestFree >= 0 && setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    // Restoring the limit at the end of the scope also covers a QVERIFY that returns early;
    // otherwise the later cases would run without descriptors.
    ~NoDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool lowered() const { return m_lowered; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

QList<int> sizesOf(const QList<QByteArray> &blocks)
{
    QList<int> sizes;
    for (const QByteArray &block : blocks)
        sizes.append(int(block.size()));
    return sizes;
}

} // namespace

class TestHttpProducers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileAnswer_data();
    void fileAnswer();
    void fileAnswerNamesItsMediaType_data();
    void fileAnswerNamesItsMediaType();
    void fileNotFound_data();
    void fileNotFound();
    void blocksKeepTheirBytes_data();
    void blocksKeepTheirBytes();
    void fileShrinksWhileRead();
    void fileRegion_data();
    void fileRegion();
    void fileRegionEndsShort();
    void unavailableFile_data();
    void unavailableFile();
    void metadataAnswer();
    void metadataInPieces();
    void metadataNotFound_data();
    void metadataNotFound();
    void badRequest();
    void firstPublicationStays();

private:
    void publish(const QString &hash, const QString &torrent, const QString &movie);
    // A producer for the request, made the way a connection makes it.
    std::unique_ptr<AbstractHttpFile> producerFor(const QString &target, const QByteArray &fields = QByteArray());

    // The state of the server the producers answer for, as its connections share it.
    HttpServerState m_server;
    QTemporaryDir m_dir;
    // 1000 bytes fit into one body block of 2048, while the 10000 below need five, the last
    // holding 1808.
    QByteArray m_small = randomBytes(1000, 11);
    QByteArray m_large = randomBytes(10000, 12);
    QByteArray m_torrent = randomBytes(3000, 13);
};

void TestHttpProducers::publish(const QString &hash, const QString &torrent, const QString &movie)
{
    // The identity is taken from the movie as it is now, so a case has to finish writing the file
    // before it publishes it.
    m_server.published.add(hashFromText(hash), torrent, movie, FileIdentity::ofPath(movie));
}

std::unique_ptr<AbstractHttpFile> TestHttpProducers::producerFor(const QString &target, const QByteArray &fields)
{
    HttpRequestParser parser;
    // Every line in fields must bring its own \r\n, since the last \r\n here is the empty line
    // that ends the header. With no fields the request is "GET /x HTTP/1.1\r\n\r\n".
    const QByteArray request = "GET " + target.toUtf8() + " HTTP/1.1\r\n" + fields + "\r\n";
    // The whole request goes in at once, so anything but a complete request is a failure. It comes
    // back as null, which is why callers check the producer before using it.
    if (parser.append(request.constData(), request.size()) != HttpRequestParser::AppendRequestComplete)
        return nullptr;
    // The parser is local and ends with this call, so a producer can't go on using its header
    // afterwards. m_server outlives the producer because it belongs to the test object.
    return createHttpFile(route(parser.header()), parser.header(), m_server);
}

void TestHttpProducers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("small.mp4"), m_small));
    QVERIFY(writeFile(m_dir.filePath("large.mp4"), m_large));
    QVERIFY(writeFile(m_dir.filePath("empty.mp4"), QByteArray()));
    QVERIFY(writeFile(m_dir.filePath("small.torrent"), m_torrent));
    publish(smallHash, m_dir.filePath("small.torrent"), m_dir.filePath("small.mp4"));
    // none.torrent is not created, so under this hash only the media file can be served.
    publish(largeHash, m_dir.filePath("none.torrent"), m_dir.filePath("large.mp4"));
    publish(emptyHash, m_dir.filePath("none.torrent"), m_dir.filePath("empty.mp4"));
    // Neither file exists, which makes this hash known to the server but without anything to open.
    publish(missingHash, m_dir.filePath("gone.torrent"), m_dir.filePath("gone.mp4"));
    // The mixed-case suffix checks that the media type is found without regard to case.
    QVERIFY(writeFile(m_dir.filePath("clip.WebM"), m_small));
    QVERIFY(writeFile(m_dir.filePath("clip.xyz"), m_small));
    publish(webmHash, m_dir.filePath("small.torrent"), m_dir.filePath("clip.WebM"));
    publish(unknownSuffixHash, m_dir.filePath("small.torrent"), m_dir.filePath("clip.xyz"));

    // Paths that have become something other than a regular file.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);
    // Opening the link leads to /dev/zero, a character device whose reads never reach an end.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath("device")));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("directory")));
    // The same path serves as .torrent and as movie, so both kinds of request run into it. The
    // next two publications do the same.
    publish(fifoHash, m_dir.filePath("fifo"), m_dir.filePath("fifo"));
    publish(deviceHash, m_dir.filePath("device"), m_dir.filePath("device"));
    publish(directoryHash, m_dir.filePath("directory"), m_dir.filePath("directory"));

    // .torrent files at and just past the largest size served (sparse: nothing is written).
    for (const auto &[hash, size] : {std::pair{bigTorrentHash, HttpTorrentMetadata::MaxSize + 1},
                                     std::pair{largestTorrentHash, HttpTorrentMetadata::MaxSize}}) {
        const QString path = m_dir.filePath(hash + ".torrent");
        // QFile::resize works on an existing file, so an empty one is created first and then
        // extended. The added part reads as zeros, which metadataInPieces expects as the content.
        QVERIFY(writeFile(path, QByteArray()));
        QVERIFY(QFile::resize(path, size));
        publish(hash, path, m_dir.filePath("small.mp4"));
    }
}

void TestHttpProducers::fileAnswer_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("bodyFrom");
    // Sizes of the body blocks alone; the header is a block of its own and is compared separately.
    QTest::addColumn<QList<int>>("blockSizes");

    // The answer to a request without a range and to one whose range is ignored: status 200, full
    // length, no Content-Range.
    const QByteArray whole = fileHeader("200 OK\r\nContent-Length: 1000\r\n");
    QTest::newRow("no range") << smallHash << QByteArray() << whole << 0 << QList<int>{1000};
    // Both ends of a range are inclusive: 100 to 999 makes 900 bytes.
    QTest::newRow("open end") << smallHash << QByteArray("Range: bytes=100-\r\n")
                              << fileHeader("206 Partial Content\r\nContent-Length: 900\r\nContent-Range: bytes 100-999/1000\r\n")
                              << 100 << QList<int>{900};
    QTest::newRow("first byte only") << smallHash << QByteArray("Range: bytes=0-0\r\n")
                                     << fileHeader("206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 0-0/1000\r\n")
                                     << 0 << QList<int>{1};
    QTest::newRow("last byte only") << smallHash << QByteArray("Range: bytes=999-999\r\n")
                                    << fileHeader("206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 999-999/1000\r\n")
                                    << 999 << QList<int>{1};
    // A last byte past the end is cut to the last one there is, 999, which leaves 500 bytes
    // instead of an error.
    QTest::newRow("end past the file") << smallHash << QByteArray("Range: bytes=500-5000\r\n")
                                       << fileHeader("206 Partial Content\r\nContent-Length: 500\r\nContent-Range: bytes 500-999/1000\r\n")
                                       << 500 << QList<int>{500};
    QTest::newRow("reversed range ignored") << smallHash << QByteArray("Range: bytes=600-100\r\n") << whole << 0
                                            << QList<int>{1000};
    QTest::newRow("suffix range ignored") << smallHash << QByteArray("Range: bytes=-100\r\n") << whole << 0
                                          << QList<int>{1000};
    // A range whose numbers do not parse is ignored like any other unusable range.
    QTest::newRow("first byte not a number") << smallHash << QByteArray("Range: bytes=x-9\r\n") << whole << 0
                                             << QList<int>{1000};
    QTest::newRow("letters before the dash") << smallHash << QByteArray("Range: bytes=abc-10\r\n") << whole << 0
                                             << QList<int>{1000};
    QTest::newRow("hexadecimal first byte") << smallHash << QByteArray("Range: bytes=0x10-19\r\n") << whole << 0
                                            << QList<int>{1000};
    QTest::newRow("last byte not a number") << smallHash << QByteArray("Range: bytes=10-1e3\r\n") << whole << 0
                                            << QList<int>{1000};
    // This is 2 to the power of 64, one more than an unsigned 64-bit number holds. A parser that
    // wrapped around would read it as 0 and answer 206.
    QTest::newRow("first byte beyond 64 bits") << smallHash << QByteArray("Range: bytes=18446744073709551616-\r\n")
                                               << whole << 0 << QList<int>{1000};
    QTest::newRow("last byte beyond 64 bits") << smallHash << QByteArray("Range: bytes=0-99999999999999999999\r\n")
                                              << whole << 0 << QList<int>{1000};
    QTest::newRow("several ranges") << smallHash << QByteArray("Range: bytes=0-1,5-9\r\n") << whole << 0
                                    << QList<int>{1000};
    // The largest signed 64-bit number still parses and is cut to 999, leaving 999 - 990 + 1 = 10
    // bytes. Adding one to it before the cut would overflow.
    QTest::newRow("largest 64-bit last byte") << smallHash << QByteArray("Range: bytes=990-9223372036854775807\r\n")
                                              << fileHeader("206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 990-999/1000\r\n")
                                              << 990 << QList<int>{10};
    // The text after the first dash is "-3", a negative last byte. It makes the range unusable, so
    // the whole file is sent.
    QTest::newRow("negative last byte ignored") << smallHash << QByteArray("Range: bytes=5--3\r\n") << whole << 0
                                                << QList<int>{1000};
    // offset1 and offset2 act as the first and last byte, both inclusive: 10 to 19 makes 10 bytes.
    // The Range field that follows has no effect.
    QTest::newRow("client offset field first") << smallHash << QByteArray("offset1: 10\r\noffset2: 19\r\nRange: bytes=1-2\r\n")
                                               << fileHeader("206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 10-19/1000\r\n")
                                               << 10 << QList<int>{10};
    QTest::newRow("negative client offset ignored") << smallHash << QByteArray("offset1: -7\r\n") << whole << 0
                                                    << QList<int>{1000};
    // Position 1000 is one past the last byte, so nothing can be sent and the answer names just
    // the size. The header is written out in full here, which also pins the lines that fileHeader
    // supplies in the other rows.
    QTest::newRow("start at the end") << smallHash << QByteArray("Range: bytes=1000-\r\n")
                                      << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */1000\r\n"
                                                    "Accept-Ranges: bytes\r\ncontent-type: video/mp4\r\nServer: Nginx\r\nConnection: Close\r\n\r\n")
                                      << 0 << QList<int>{};
    QTest::newRow("start past the end") << smallHash << QByteArray("Range: bytes=1500-2000\r\n")
                                        << fileHeader("416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */1000\r\n")
                                        << 0 << QList<int>{};
    // 5000 bytes make two full blocks and a rest of 904.
    QTest::newRow("blocks of 2048") << largeHash << QByteArray("Range: bytes=0-4999\r\n")
                                    << fileHeader("206 Partial Content\r\nContent-Length: 5000\r\nContent-Range: bytes 0-4999/10000\r\n")
                                    << 0 << QList<int>{2048, 2048, 904};
    // A length that is exactly one block must not bring an empty or second block after it.
    QTest::newRow("exactly one block") << largeHash << QByteArray("Range: bytes=0-2047\r\n")
                                       << fileHeader("206 Partial Content\r\nContent-Length: 2048\r\nContent-Range: bytes 0-2047/10000\r\n")
                                       << 0 << QList<int>{2048};
    QTest::newRow("whole large file") << largeHash << QByteArray() << fileHeader("200 OK\r\nContent-Length: 10000\r\n") << 0
                                      << QList<int>{2048, 2048, 2048, 2048, 1808};
    QTest::newRow("empty file") << emptyHash << QByteArray() << fileHeader("200 OK\r\nContent-Length: 0\r\n") << 0
                                << QList<int>{};
    // An empty file has no byte 0, so even this range can't be satisfied; without a range the same
    // file is a normal 200 of length 0.
    QTest::newRow("range of an empty file") << emptyHash << QByteArray("Range: bytes=0-\r\n")
                                            << fileHeader("416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */0\r\n")
                                            << 0 << QList<int>{};
}

void TestHttpProducers::fileAnswerNamesItsMediaType_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QByteArray>("header");
    // The published file's suffix counts, not the name the link carries.
    QTest::newRow("mp4 under another name") << "/" + smallHash + "/clip.txt" << QByteArray()
                                            << fileHeader("200 OK\r\nContent-Length: 1000\r\n");
    QTest::newRow("upper-case suffix") << "/" + webmHash + "/clip.mp4" << QByteArray()
                                       << fileHeader("200 OK\r\nContent-Length: 1000\r\n", "video/webm");
    QTest::newRow("range of a webm file") << "/" + webmHash + "/clip" << QByteArray("Range: bytes=10-\r\n")
                                          << fileHeader("206 Partial Content\r\nContent-Length: 990\r\n"
                                                        "Content-Range: bytes 10-999/1000\r\n", "video/webm");
    QTest::newRow("unknown suffix") << "/" + unknownSuffixHash + "/clip.mp4" << QByteArray()
                                    << fileHeader("200 OK\r\nContent-Length: 1000\r\n", "application/octet-stream");
    // The .torrent of a webm file keeps the type of a .torrent: the suffix of the movie has no say
    // here.
    QTest::newRow("its .torrent") << "/" + webmHash + "/TORRENT" << QByteArray()
                                  << torrentHeader("200 OK\r\nContent-Length: 3000\r\n");
}

void TestHttpProducers::fileAnswerNamesItsMediaType()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, header);
    const auto producer = producerFor(target, fields);
    QVERIFY(producer);
    // The header may share its block with the start of the body, as it does for a small .torrent,
    // so it is cut from the joined answer instead of being taken as the first block.
    QCOMPARE(headerOf(drain(*producer).join()), header);
}

void TestHttpProducers::fileAnswer()
{
    QFETCH(QString, hash);
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, header);
    QFETCH(int, bodyFrom);
    QFETCH(QList<int>, blockSizes);
    // The rows for the empty file also get m_small. That does no harm, as they receive nothing and
    // an empty slice equals an empty body.
    const QByteArray &content = hash == largeHash ? m_large : m_small;

    LogCapture log;
    const auto producer = producerFor("/" + hash + "/movie.mp4", fields);
    QVERIFY(producer);
    // The counter belongs to the shared server state and still holds what earlier rows sent, so
    // only the difference counts.
    const quint64 sentBefore = m_server.bytesSent.load();

    QByteArray block;
    producer->readData(block);
    QCOMPARE(block, header);
    QCOMPARE(producer->state(), int(AbstractHttpFile::HeaderReplied));

    QList<QByteArray> body;
    // The state ends the loop, not an empty block: an empty body gives one empty block on its way
    // to ContentReplied. The bound of 1000 stops a producer that never gets there.
    while (producer->state() == AbstractHttpFile::HeaderReplied && body.size() < 1000) {
        producer->readData(block);
        if (!block.isEmpty())
            body.append(block);
    }
    QCOMPARE(sizesOf(body), blockSizes);
    const QByteArray received = body.join();
    // The slice takes its length from what was received, so a body that is too short would pass
    // here; the block sizes above rule that out.
    QCOMPARE(received, content.mid(bodyFrom, received.size()));
    QCOMPARE(producer->state(), int(AbstractHttpFile::ContentReplied));
    QCOMPARE(log.count("ContentReplied"), 1);
    // Only body bytes are counted; the header, already read by now, adds nothing.
    QCOMPARE(m_server.bytesSent.load() - sentBefore, quint64(received.size()));

    // One more read after the last body byte is what completes the answer. A caller that stopped
    // at ContentReplied would leave it unfinished.
    producer->readData(block);
    QVERIFY(block.isEmpty());
    QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    QCOMPARE(log.count("HttpReplied"), 1);
}

void TestHttpProducers::fileNotFound_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("unknown info-hash") << "/" + unknownHash + "/movie.mp4";
    // Forty characters, as long as a real hash, so it is the digits that fail and not the length.
    QTest::newRow("token not hexadecimal") << "/" + QString(40, QLatin1Char('z')) + "/movie.mp4";
    QTest::newRow("published file gone") << "/" + missingHash + "/movie.mp4";
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so
    // such an open would hang this row.
    QTest::newRow("a FIFO in its place") << "/" + fifoHash + "/movie.mp4";
    QTest::newRow("a device in its place") << "/" + deviceHash + "/movie.mp4";
    QTest::newRow("a directory in its place") << "/" + directoryHash + "/movie.mp4";
}

void TestHttpProducers::fileNotFound()
{
    QFETCH(QString, target);
    const auto producer = producerFor(target);
    QVERIFY(producer);
    const quint64 sentBefore = m_server.bytesSent.load();
    // Header and page come as a single block, and the state after it is final. The counter below
    // must not move, since an error page is not file content.
    QCOMPARE(drain(*producer), QList<QByteArray>{notFound});
    QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    QCOMPARE(m_server.bytesSent.load(), sentBefore);
}

void TestHttpProducers::blocksKeepTheirBytes_data()
{
    QTest::addColumn<bool>("keepAll");
    QTest::addColumn<bool>("producerGone");
    QTest::newRow("each run let go before the next") << false << false;
    QTest::newRow("every block kept") << true << false;
    QTest::newRow("blocks kept after the producer") << true << true;
}

void TestHttpProducers::blocksKeepTheirBytes()
{
    // Asked for in runs, the way a connection does, over a file that takes several reads.
    QFETCH(bool, keepAll);
    QFETCH(bool, producerGone);
    // The same arguments have to give the same bytes in each row, because only the first row
    // writes the file and the later ones compare against it.
    const QByteArray content = randomBytes(100000, 15);
    // Written once: a file rewritten after its publication is not served.
    if (!QFile::exists(m_dir.filePath("long.mp4"))) {
        QVERIFY(writeFile(m_dir.filePath("long.mp4"), content));
        // The rows share this publication; a second one under the same hash would not replace it.
        publish(longHash, m_dir.filePath("none.torrent"), m_dir.filePath("long.mp4"));
    }
    auto producer = producerFor("/" + longHash + "/movie.mp4");
    QVERIFY(producer);

    QByteArray received;
    QList<QByteArray> kept;
    bool done = false;
    for (int runs = 0; !done && runs < 1000; ++runs) {
        QList<QByteArray> run;
        while (run.size() < AbstractHttpFile::BlocksPerWrite) {
            // Each block is read into a fresh array while the earlier ones of the run are still
            // held, so the producer must not overwrite bytes it has already handed out.
            run.append(QByteArray());
            producer->readData(run.back());
            // The empty block stays in the run; joining it adds nothing.
            if (run.back().isEmpty()) {
                done = true;
                break;
            }
        }
        // Keeping the blocks holds on to their bytes across all later reads. In the other mode the
        // run is dropped at the end of each round, which leaves the producer free to use its
        // storage again.
        if (keepAll)
            kept += run;
        else
            received += run.join();
    }
    // From here on the blocks have to keep their bytes alive by themselves. A block that merely
    // pointed into the producer would be read after its storage is gone.
    if (producerGone)
        producer.reset();
    if (keepAll)
        received = kept.join();
    QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"));
    QCOMPARE(bodyOf(received), content);
}

void TestHttpProducers::fileShrinksWhileRead()
{
    const QByteArray content = randomBytes(100000, 14);
    const QString path = m_dir.filePath("shrinking.mp4");
    QVERIFY(writeFile(path, content));
    publish(shrinkingHash, m_dir.filePath("none.torrent"), path);
    const auto producer = producerFor("/" + shrinkingHash + "/movie.mp4");
    QVERIFY(producer);

    QByteArray block;
    producer->readData(block);
    QVERIFY(block.contains("Content-Length: 100000\r\n"));
    // The first body read also reads ahead, so later blocks can come from memory although the file
    // has changed by then.
    producer->readData(block);
    QCOMPARE(block, content.left(2048));
    // Beyond what was read ahead with the first block.
    const qint64 shrunk = HttpTorrentFile::ReadAheadSize + 5000;
    // The new end lies 5000 bytes beyond the read-ahead, so a next read at that point would still
    // find data; it is the changed size that must stop it. ReadAheadSize has to stay below 95000,
    // or this would not shrink the file of 100000 bytes.
    QVERIFY(QFile::resize(path, shrunk));

    // The change is noticed at the next read: what was read ahead before it still goes out,
    // nothing after it does.
    const QList<QByteArray> rest = drain(*producer);
    // What still goes out must be the original bytes, in order and without a gap, right after the
    // first block.
    QVERIFY(content.mid(2048).startsWith(rest.join()));
    // The first 2048 bytes of the read-ahead are already gone, so the rest must be smaller than
    // the whole of it.
    QVERIFY(rest.join().size() < HttpTorrentFile::ReadAheadSize);
    QVERIFY(rest.size() <= 1000);
    // The header has promised 100000 bytes that can't be delivered any more, so the answer must
    // not end as if it were complete.
    QCOMPARE(producer->state(), int(AbstractHttpFile::ReadStalled));
}

void TestHttpProducers::fileRegion_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("length");
    QTest::newRow("whole file") << QByteArray() << qint64(0) << qint64(10000);
    QTest::newRow("range") << QByteArray("Range: bytes=1000-4999\r\n") << qint64(1000) << qint64(4000);
}

void TestHttpProducers::fileRegion()
{
    // Part of the body sent straight from the file, the rest as blocks: together the same
    // body as blocks alone, counted once, with the same end.
    QFETCH(QByteArray, fields);
    QFETCH(qint64, from);
    QFETCH(qint64, length);
    LogCapture log;
    const auto producer = producerFor("/" + largeHash + "/movie.mp4", fields);
    QVERIFY(producer);
    // No region is offered before the header has been read; otherwise body bytes could go out
    // ahead of it.
    QCOMPARE(producer->fileRegion().length, qint64(0));
    QByteArray block;
    producer->readData(block);
    // Matches both 200 and 206, since one row asks for a range and the other doesn't.
    QVERIFY(block.startsWith("HTTP/1.1 20"));

    const quint64 sentBefore = m_server.bytesSent.load();
    AbstractHttpFile::FileRegion region = producer->fileRegion();
    QVERIFY(region.descriptor >= 0);
    QCOMPARE(region.offset, from);
    QCOMPARE(region.length, length);
    // The caller does the sending and reports it here, which moves the region and the counter. In
    // the range row the region goes from offset 1000 and length 4000 to offset 2500 and length
    // 2500. 1500 is no multiple of the block size, so the blocks have to resume at an odd
    // position.
    producer->regionSent(1500);
    QCOMPARE(m_server.bytesSent.load() - sentBefore, quint64(1500));
    region = producer->fileRegion();
    QCOMPARE(region.offset, from + 1500);
    QCOMPARE(region.length, length - 1500);

    // The blocks go on where the region stopped.
    const QByteArray rest = drain(*producer).join();
    QCOMPARE(rest, m_large.mid(from + 1500, length - 1500));
    // The 1500 bytes reported and the blocks that follow add up to the length exactly once.
    QCOMPARE(m_server.bytesSent.load() - sentBefore, quint64(length));
    QCOMPARE(log.count("ContentReplied"), 1);
    QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    // A finished answer offers no region, so a caller that asks again has nothing left to send.
    QCOMPARE(producer->fileRegion().length, qint64(0));
}

void TestHttpProducers::fileRegionEndsShort()
{
    LogCapture log;
    const auto producer = producerFor("/" + largeHash + "/movie.mp4");
    QVERIFY(producer);
    QByteArray block;
    producer->readData(block);
    // Reports the whole body as sent in one go. The content is then complete and logged without a
    // single body block being read.
    producer->regionSent(10000);
    QCOMPARE(producer->state(), int(AbstractHttpFile::ContentReplied));
    QCOMPARE(log.count("ContentReplied"), 1);
    QCOMPARE(producer->fileRegion().length, qint64(0));

    const auto shrunk = producerFor("/" + largeHash + "/movie.mp4");
    QVERIFY(shrunk);
    shrunk->readData(block);
    shrunk->regionSent(100);
    // The file itself is unchanged; the caller reports that sending got no further after 100 of
    // 10000 bytes. That ends the answer as ReadStalled.
    shrunk->regionStalled();
    QCOMPARE(shrunk->state(), int(AbstractHttpFile::ReadStalled));
    // The one line is from the first producer: a stalled answer must not be logged as a complete
    // one.
    QCOMPARE(log.count("ContentReplied"), 1);
}

void TestHttpProducers::unavailableFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("media file") << "/" + smallHash + "/movie.mp4";
    QTest::newRow(".torrent file") << "/" + smallHash + "/TORRENT";
}

void TestHttpProducers::unavailableFile()
{
    // The file is there, but the process has no descriptor left to open it with.
    QFETCH(QString, target);
    // With descriptors left it is served. (This also lets UBSan know the producer's type
    // beforehand: its first check of a type needs a descriptor and reports a false fault
    // without one.)
    std::unique_ptr<AbstractHttpFile> producer = producerFor(target);
    QVERIFY(producer);
    QVERIFY(drain(*producer).join().startsWith("HTTP/1.1 200 OK\r\n"));
    {
        // The limit is lowered only while the producer is made, so the file has to be opened at
        // that point. The answer is read after the limit is back and must still be the 503.
        const NoDescriptorsLeft noneLeft;
        QVERIFY(noneLeft.lowered());
        // The old producer is destroyed only after the new one has been made. A descriptor it
        // still holds therefore can't become free below the lowered limit and be used for the new
        // file.
        producer = producerFor(target);
    }
    QVERIFY(producer);
    // The two parts of the page have 53 and 52 characters, together the 105 of Content-Length.
    const QByteArray serviceUnavailable("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 105\r\n"
                                        "Content-Type: text/html\r\nServer: Nginx\r\n\r\n"
                                        "<html><head><title>Service Unavailable</title></head>"
                                        "<body><h1>503 Service Unavailable</h1></body></html>");
    QCOMPARE(drain(*producer), QList<QByteArray>{serviceUnavailable});
    QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
}

void TestHttpProducers::metadataAnswer()
{
    const QByteArray header = torrentHeader("200 OK\r\nContent-Length: 3000\r\n");
    // A range is ignored for a .torrent: both requests get status 200 and all 3000 bytes.
    for (const QByteArray &fields : {QByteArray(), QByteArray("Range: bytes=10-19\r\n")}) {
        const auto producer = producerFor("/" + smallHash + "/TORRENT", fields);
        QVERIFY(producer);
        QByteArray block;
        producer->readData(block);
        // A small .torrent goes out together with its header in the first block, so the state
        // skips past HeaderReplied and is ContentReplied after one read.
        QCOMPARE(block, header + m_torrent);
        QCOMPARE(producer->state(), int(AbstractHttpFile::ContentReplied));
        producer->readData(block);
        QVERIFY(block.isEmpty());
        QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    }
}

void TestHttpProducers::metadataInPieces()
{
    // Read in pieces, never whole; the pieces make up the file. The largest size served is
    // answered in full.
    const QByteArray content = randomBytes(100000, 16);
    QVERIFY(writeFile(m_dir.filePath("long.torrent"), content));
    publish(longTorrentHash, m_dir.filePath("long.torrent"), m_dir.filePath("small.mp4"));
    const QList<std::pair<QString, QByteArray>> cases = {
        {longTorrentHash, content},
        {largestTorrentHash, QByteArray(HttpTorrentMetadata::MaxSize, '\0')},
    };
    for (const auto &[hash, expected] : cases) {
        const auto producer = producerFor("/" + hash + "/TORRENT");
        QVERIFY(producer);
        // The higher limit leaves room for the largest file; a drain cut off early would show up
        // as a short body.
        const QList<QByteArray> blocks = drain(*producer, 10000);
        QVERIFY(blocks.size() > 1);
        // The first block is left out because it carries the header as well and may be longer than
        // a chunk.
        for (const QByteArray &block : blocks.mid(1))
            QVERIFY(block.size() <= HttpTorrentMetadata::ChunkSize);
        const QByteArray answer = blocks.join();
        QCOMPARE(headerOf(answer), torrentHeader("200 OK\r\nContent-Length: " + QByteArray::number(expected.size()) + "\r\n"));
        QVERIFY(bodyOf(answer) == expected);
        QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    }
}

void TestHttpProducers::metadataNotFound_data()
{
    QTest::addColumn<QString>("hash");
    QTest::newRow("unknown info-hash") << unknownHash;
    QTest::newRow(".torrent file gone") << missingHash;
    QTest::newRow("a FIFO in its place") << fifoHash;
    QTest::newRow("a device in its place") << deviceHash;
    QTest::newRow("a directory in its place") << directoryHash;
    // One byte over MaxSize is refused as not found, not cut to the size allowed.
    QTest::newRow("larger than the largest served") << bigTorrentHash;
}

void TestHttpProducers::metadataNotFound()
{
    QFETCH(QString, hash);
    const auto producer = producerFor("/" + hash + "/TORRENT");
    QVERIFY(producer);
    QCOMPARE(drain(*producer), QList<QByteArray>{notFound});
}

void TestHttpProducers::badRequest()
{
    // Neither target has the form of a hash followed by a name, so both are routed to the bad
    // request answer.
    for (const QString &target : {QStringLiteral("/"), QStringLiteral("/favicon.ico")}) {
        const auto producer = producerFor(target);
        QVERIFY(producer);
        QByteArray block;
        producer->readData(block);
        // The qualifier is needed: inside this method the plain name means the method itself,
        // which hides the constant of the namespace.
        QCOMPARE(block, HttpTest::badRequest);
        QCOMPARE(producer->state(), int(AbstractHttpFile::ContentReplied));
        producer->readData(block);
        QVERIFY(block.isEmpty());
        QCOMPARE(producer->state(), int(AbstractHttpFile::HttpReplied));
    }
    // The answer is also available without a producer and must be the same bytes.
    QCOMPARE(HttpBadRequest::answer(), HttpTest::badRequest);
}

void TestHttpProducers::firstPublicationStays()
{
    // The lower-case digits show that the log prints a hash in upper case, whatever the case it
    // was given in.
    const QString hash = QStringLiteral("10000000000000000000000000000000000000ab");
    LogCapture log;
    // The paths need not exist, since publishing only records them.
    publish(hash, QStringLiteral("/first.torrent"), QStringLiteral("/first.mp4"));
    publish(hash, QStringLiteral("/second.torrent"), QStringLiteral("/second.mp4"));
    const lt::sha1_hash key = hashFromText(hash);
    QCOMPARE(m_server.published.path(PublishedKind::TorrentFile, key), QStringLiteral("/first.torrent"));
    QCOMPARE(m_server.published.path(PublishedKind::MediaFile, key), QStringLiteral("/first.mp4"));
    // The first publication logs one line for each kind of file; the second changes nothing and
    // logs nothing.
    QCOMPARE(log.count("Map("), 2);
    QVERIFY(log.contains("Map(10000000000000000000000000000000000000AB, /first.torrent)"));
    QVERIFY(log.contains("Map(10000000000000000000000000000000000000AB, /first.mp4)"));
}

QTEST_GUILESS_MAIN(TestHttpProducers)
#include "tst_httpproducers.moc"
