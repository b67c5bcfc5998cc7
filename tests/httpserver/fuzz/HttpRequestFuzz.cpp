/*
 * Turns arbitrary bytes into one HTTP exchange without a socket and collects the answer in memory.
 * The first input byte chooses how the rest is cut up and whether bodies are read from the file.
 * The pieces go to the request parser, and a completed header is routed to a producer whose blocks
 * are joined into the outcome. fuzzSetUp must run once before any input, since it creates and
 * publishes the files that requests can reach. Conditions that must not occur end in abort, which
 * a fuzzer records as a crash.
 */
#include "HttpRequestFuzz.h"

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/HttpRequestParser.h"
#include "httpserver/HttpRouter.h"
#include "httpserver/HttpServerState.h"
#include "util/InfoHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more blocks than any fixture answer has; a producer that never ends is a finding.
constexpr int MaxBlocks = 4096;
// Runs of a body sent straight from the file; small, so that a run ends mid-body.
constexpr qint64 RegionRun = 1500;

// The fuzzer's one server: set up once, asked by every input.
HttpServerState &server()
{
    // Built on first use and then kept, so whatever a request changes in it is still there for
    // later inputs.
    static HttpServerState state;
    return state;
}

void publish(const char *hash, const QString &torrent, const QString &movie)
{
    server().published.add(hashFromText(QString::fromLatin1(hash)), torrent, movie, FileIdentity::ofPath(movie));
}

// Byte i is i * 7 + 3 modulo 256, giving 3, 10, 17 and so on. The pattern repeats only every 256
// bytes, so a body taken from a slightly wrong offset differs.
void writeFixture(const QString &path, qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char(i * 7 + 3);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
        std::abort();
}

// Takes the rest of the body straight from the file, as the connection does with sendfile.
bool takeRegion(AbstractHttpFile &producer, QByteArray &answer)
{
    // The region is asked for anew after each run, so the producer decides what remains. If it
    // advances by what was reported, 5000 bytes go out as 1500, 1500, 1500 and 500.
    for (AbstractHttpFile::FileRegion region = producer.fileRegion(); region.length > 0;
         region = producer.fileRegion()) {
        const qint64 wanted = std::min(region.length, RegionRun);
        QByteArray run(wanted, Qt::Uninitialized);
        const ssize_t got = ::pread(region.descriptor, run.data(), size_t(wanted), region.offset);
        // Zero means the file ended before the region did, and a negative value is a read error.
        // Both are reported as a stall and end the answer.
        if (got <= 0) {
            producer.regionStalled();
            return false;
        }
        answer.append(run.constData(), got);
        // pread may return less than wanted, so only the bytes really read are appended and
        // reported.
        producer.regionSent(got);
    }
    return true;
}

FuzzOutcome produceAnswer(HttpRequestHeader &header, bool fromFile)
{
    const std::unique_ptr<AbstractHttpFile> producer = createHttpFile(route(header), header, server());
    FuzzOutcome outcome;
    outcome.kind = FuzzOutcome::Answered;
    QByteArray block;
    int blocks = 0;
    for (;; ++blocks) {
        // Checked before each read, so a producer gets at most 4096 calls before the run is
        // aborted.
        if (blocks == MaxBlocks)
            std::abort();
        producer->readData(block);
        if (block.isEmpty())
            break;
        outcome.answer += block;
        // A file that ends early ends the answer, as the connection closes then.
        if (fromFile && !takeRegion(*producer, outcome.answer))
            break;
    }
    // For "HTTP/1.1 404 Not Found" the second word gives 404. An empty answer splits into a single
    // piece and leaves the status at 0.
    const QList<QByteArray> statusLine = outcome.answer.left(outcome.answer.indexOf('\r')).split(' ');
    outcome.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    return outcome;
}

} // namespace

void fuzzSetUp()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Static, so the directory outlives this function and is there for every later input. It also
    // lets the lambda below use it without a capture.
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const auto path = [](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    writeFixture(path("movie.mp4"), 5000);
    writeFixture(path("movie.torrent"), 300);
    writeFixture(path("long.torrent"), 40000);
    QFile big(path("big.torrent"));
    // resize sets the length without writing the content.
    if (!big.open(QIODevice::WriteOnly) || !big.resize(8000001))
        std::abort();
    big.close();
    // A pipe without a writer can block a reader, and the zero device never ends. They stand in
    // for movies that are not regular files.
    if (::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) != 0
        || !QFile::link(QStringLiteral("/dev/zero"), path("device")) || !QDir(dir.path()).mkdir(QStringLiteral("directory")))
        std::abort();
    // The hashes differ only in their last digit. Just this first entry pairs two ordinary files.
    publish("0123456789ABCDEF0123456789ABCDEF01234567", path("movie.torrent"), path("movie.mp4"));
    publish("0123456789ABCDEF0123456789ABCDEF01234568", path("long.torrent"), path("fifo"));
    publish("0123456789ABCDEF0123456789ABCDEF01234569", path("big.torrent"), path("device"));
    publish("0123456789ABCDEF0123456789ABCDEF0123456A", path("directory"), path("directory"));
}

FuzzOutcome fuzzExchange(const std::uint8_t *data, std::size_t size)
{
    FuzzOutcome outcome;
    if (size == 0)
        return outcome;
    // The low seven bits give the piece size and the top bit selects reading from the file. 0x85
    // means pieces of 5 bytes with file reads, while 0x80 feeds everything at once.
    const std::size_t step = (data[0] & 0x7F) == 0 ? size : (data[0] & 0x7F);
    const bool fromFile = (data[0] & 0x80) != 0;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;

    HttpRequestParser parser;
    for (std::size_t at = 0; at < length; at += step) {
        // The last piece may be shorter: 12 bytes at a step of 5 arrive as 5, 5 and 2.
        const std::size_t piece = std::min(step, length - at);
        switch (parser.append(bytes + at, qsizetype(piece))) {
        case HttpRequestParser::AppendRequestNeedMore:
            continue;
        case HttpRequestParser::AppendRequestError:
            outcome.kind = FuzzOutcome::Refused;
            return outcome;
        case HttpRequestParser::AppendRequestComplete:
            // Pieces after the one that completes the request are never fed to the parser.
            return produceAnswer(parser.header(), fromFile);
        }
    }
    // Reached when the input ends before the request does, including an input of just the control
    // byte.
    return outcome;
}

int fuzzRequest(const std::uint8_t *data, std::size_t size)
{
    // The outcome is dropped, because here only a crash or abort counts as a finding.
    fuzzExchange(data, size);
    return 0;
}
