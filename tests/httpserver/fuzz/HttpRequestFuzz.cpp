#include "HttpRequestFuzz.h"

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/HttpRequestParser.h"
#include "httpserver/HttpRouter.h"
#include "httpserver/PublishedFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

// Far more blocks than any fixture answer has; a producer that never ends is a finding.
constexpr int MaxBlocks = 64;

void writeFixture(const QString &path, qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char(i * 7 + 3);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
        std::abort();
}

void produceAnswer(HttpRequestHeader &header)
{
    const std::unique_ptr<AbstractHttpFile> producer = createHttpFile(route(header), header);
    QByteArray block;
    for (int blocks = 0; blocks < MaxBlocks; ++blocks) {
        producer->readData(block);
        if (block.isEmpty())
            return;
    }
    std::abort();
}

} // namespace

void fuzzSetUp()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    writeFixture(dir.filePath(QStringLiteral("movie.mp4")), 5000);
    writeFixture(dir.filePath(QStringLiteral("movie.torrent")), 300);
    recordPublishedFile(QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"),
                        dir.filePath(QStringLiteral("movie.torrent")), dir.filePath(QStringLiteral("movie.mp4")));
}

int fuzzRequest(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;

    HttpRequestParser parser;
    for (std::size_t at = 0; at < length; at += step) {
        const std::size_t piece = std::min(step, length - at);
        switch (parser.append(bytes + at, qsizetype(piece))) {
        case HttpRequestParser::AppendRequestNeedMore:
            continue;
        case HttpRequestParser::AppendRequestError:
            return 0;
        case HttpRequestParser::AppendRequestComplete:
            produceAnswer(parser.header());
            return 0;
        }
    }
    return 0;
}
