#include "httpserver/HttpTorrentFile.h"

#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"
#include "httpserver/PublishedFiles.h"
#include "util/InfoHash.h"

#include <QDebug>

#include <algorithm>
#include <atomic>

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

    const lt::sha1_hash hash = hashFromText(header.value(QStringLiteral("torrent")));
    if (!isValidHash(hash))
        return;
    const auto found = publishedFiles().find(hash);
    if (found == publishedFiles().end())
        return;
    m_file = std::make_unique<QFile>(found->second);
    // Unbuffered: every block is read from the file as it is now, so a file that shrinks
    // while it is sent ends the answer where the file ends.
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_file.reset();
        return;
    }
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
    const qint64 wanted = std::min(BlockSize, m_remaining);
    out.resize(wanted);
    // A read error counts as an empty read.
    const qint64 got = wanted > 0 ? std::max<qint64>(m_file->read(out.data(), wanted), 0) : 0;
    out.resize(got);
    m_remaining -= got;
    bodyBytesSent += quint64(got);
    if (m_remaining == 0) {
        qDebug() << Q_FUNC_INFO << "ContentReplied";
        setState(ContentReplied);
    } else if (got == 0) {
        setState(ReadStalled);
    }
}
