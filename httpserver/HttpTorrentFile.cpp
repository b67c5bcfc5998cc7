#include "httpserver/HttpTorrentFile.h"

#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"
#include "httpserver/PublishedFiles.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstring>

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

    // Unbuffered: the read-ahead below is the only buffer.
    m_file = openPublished(publishedFiles(), header.value(QStringLiteral("torrent")), QIODevice::Unbuffered);
    if (!m_file)
        return;
    normalizeRange(m_file->size());
    if (m_offset1 > 0)
        m_file->seek(m_offset1);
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
    if (m_readAheadAt == m_readAhead.size())
        readAhead();
    const qint64 got = std::min<qint64>(BlockSize, m_readAhead.size() - m_readAheadAt);
    out.resize(got);
    std::memcpy(out.data(), m_readAhead.constData() + m_readAheadAt, size_t(got));
    m_readAheadAt += got;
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
    // A system call per 2048-byte block costs more than the copy: read what the connection
    // sends in one gathered write at once. A file that shrinks is noticed at the next read.
    const qint64 wanted = std::min(ReadAheadSize, m_remaining);
    m_readAhead.resize(wanted);
    // A read error counts as an empty read.
    const qint64 got = wanted > 0 ? std::max<qint64>(m_file->read(m_readAhead.data(), wanted), 0) : 0;
    m_readAhead.resize(got);
    m_readAheadAt = 0;
}
