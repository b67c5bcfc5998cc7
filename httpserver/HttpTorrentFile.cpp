#include "httpserver/HttpTorrentFile.h"

#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"
#include "httpserver/PublishedFiles.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <sys/uio.h>

namespace {

std::atomic<quint64> bodyBytesSent{0};

} // namespace

HttpTorrentFile::HttpTorrentFile(const HttpRequestHeader &header)
    : AbstractHttpFile(header)
    , m_offset1(header.value(QStringLiteral("offset1")).toLongLong())
    , m_offset2(header.value(QStringLiteral("offset2")).toLongLong())
{
    qDebug() << Q_FUNC_INFO << header.toString();
    qDebug().noquote() << Q_FUNC_INFO
                       << QStringLiteral("offset1: %1, offset2 %2")
                              .arg(QString::number(m_offset1), QString::number(m_offset2));
    qDebug() << Q_FUNC_INFO << "File path:" << url().path();

    // Read through its descriptor at explicit positions (readAhead); nothing buffers it.
    m_file = openPublished(publishedFiles(), header.value(QStringLiteral("torrent")), QIODevice::Unbuffered);
    if (!m_file)
        return;
    normalizeRange(m_file->size());
    m_position = std::max<qint64>(m_offset1, 0);
}

HttpTorrentFile::~HttpTorrentFile() = default;

quint64 HttpTorrentFile::bytesSent()
{
    return bodyBytesSent.load();
}

void HttpTorrentFile::normalizeRange(qint64 size)
{
    // -1 is the only negative value with a meaning ("no range" / "to the end"); any other
    // negative bound (a client-supplied field, "bytes=5--3") makes the range unusable, and
    // an unusable range is ignored like a reversed one.
    const bool malformed = m_offset1 < -1 || m_offset2 < -1;
    const bool reversed = m_offset1 >= 0 && m_offset2 >= 0 && m_offset2 < m_offset1;
    if (malformed || reversed) {
        m_offset1 = -1;
        m_offset2 = -1;
    }
    if (m_offset2 > size - 1)
        m_offset2 = size - 1;
}

QByteArray HttpTorrentFile::responseHeader()
{
    const qint64 size = m_file->size();
    const auto number = [](qint64 n) { return QString::number(n); };
    HttpResponseHeader header(200, QStringLiteral("OK"));
    QString contentRange;
    if (m_offset1 == -1) {
        m_remaining = size;
    } else if (m_offset1 >= size) {
        // Nothing of the file lies in the range: say so, with the size, and send no body.
        header = HttpResponseHeader(416, QStringLiteral("Range Not Satisfiable"));
        m_remaining = 0;
        contentRange = QStringLiteral("bytes */") + number(size);
    } else {
        header = HttpResponseHeader(206, QStringLiteral("Partial Content"));
        const qint64 last = m_offset2 == -1 ? size - 1 : m_offset2;
        m_remaining = last - m_offset1 + 1;
        contentRange = QStringLiteral("bytes %1-%2/%3").arg(number(m_offset1), number(last), number(size));
    }
    header.setValue(QStringLiteral("Content-Length"), number(m_remaining));
    if (!contentRange.isEmpty())
        header.setValue(QStringLiteral("Content-Range"), contentRange);
    addTrailingFields(header);

    const QString text = header.toString();
    qDebug() << Q_FUNC_INFO << text;
    return text.toUtf8();
}

void HttpTorrentFile::readData(QByteArray &out)
{
    switch (state()) {
    case NotStarted:
        if (m_file) {
            out = responseHeader();
            setState(HeaderReplied);
        } else {
            out = http404NotFound();
            setState(ContentReplied);
        }
        return;
    case HeaderReplied:
    case ReadStalled:
        readBlock(out);
        return;
    default:
        m_file.reset();
        out.clear();
        qDebug() << Q_FUNC_INFO << "HttpReplied";
        setState(HttpReplied);
        return;
    }
}

void HttpTorrentFile::readBlock(QByteArray &out)
{
    if (m_readAheadNext == m_readAheadCount)
        readAhead();
    if (m_readAheadNext < m_readAheadCount)
        out = m_readAhead[m_readAheadNext++];
    else
        out.clear();
    const qint64 got = out.size();
    m_remaining -= got;
    bodyBytesSent += quint64(got);
    if (m_remaining == 0) {
        qDebug() << Q_FUNC_INFO << "ContentReplied";
        setState(ContentReplied);
    } else if (got == 0) {
        setState(ReadStalled);
    }
}

void HttpTorrentFile::readAhead()
{
    // A system call per 2048-byte block costs more than the copy: the blocks that the
    // connection sends in one gathered write are read with one call, straight into the
    // blocks it is handed. A file that shrinks is noticed at the next read.
    const qint64 wanted = std::min(ReadAheadSize, m_remaining);
    const int count = int((wanted + BlockSize - 1) / BlockSize);
    std::array<iovec, ReadAheadBlocks> vectors;
    for (int i = 0; i < count; ++i) {
        QByteArray &block = m_readAhead[size_t(i)];
        // A block still held by the connection keeps its bytes; this slot gets new memory.
        if (block.isDetached())
            block.resize(BlockSize);
        else
            block = QByteArray(BlockSize, Qt::Uninitialized);
        vectors[size_t(i)] = {block.data(), size_t(std::min(BlockSize, wanted - i * BlockSize))};
    }
    // A read error counts as an empty read.
    const qint64 got =
        count > 0 ? std::max<qint64>(::preadv(m_file->handle(), vectors.data(), count, m_position), 0) : 0;
    m_position += got;
    m_readAheadCount = int((got + BlockSize - 1) / BlockSize);
    if (m_readAheadCount > 0)
        m_readAhead[size_t(m_readAheadCount - 1)].resize(got - (m_readAheadCount - 1) * BlockSize);
    m_readAheadNext = 0;
}
