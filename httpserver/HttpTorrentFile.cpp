#include "httpserver/HttpTorrentFile.h"

#include "httpserver/HttpLog.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/MediaType.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/PublishedFiles.h"
#include "util/InfoHash.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// length bytes of buffer from offset, sharing the buffer's memory and reference count: the
// bytes stay alive as long as the buffer or any slice of it does.
QByteArray sharedSlice(QByteArray &buffer, qsizetype offset, qsizetype length)
{
    QByteArray::DataPointer slice = buffer.data_ptr();
    slice.ptr += offset;
    slice.size = length;
    return QByteArray(std::move(slice));
}

// A range bound: a decimal number that fits in 64 bits; anything else makes the range unusable.
qint64 rangeBound(const QString &text, bool &usable)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    usable = usable && ok;
    return ok ? value : 0;
}

} // namespace

HttpTorrentFile::HttpTorrentFile(const HttpRequestHeader &header, HttpServerState &server)
    : AbstractHttpFile(header)
    , m_offset1(rangeBound(header.value(QStringLiteral("offset1")), m_rangeUsable))
    , m_offset2(rangeBound(header.value(QStringLiteral("offset2")), m_rangeUsable))
    , m_bytesSent(server.bytesSent)
{
    qCDebug(zrimHttp) << Q_FUNC_INFO << header.toString();
    qCDebug(zrimHttp).noquote() << Q_FUNC_INFO
                       << QStringLiteral("offset1: %1, offset2 %2")
                              .arg(QString::number(m_offset1), QString::number(m_offset2));
    qCDebug(zrimHttp) << Q_FUNC_INFO << "File path:" << url().path();

    // Read at explicit positions (readAhead) or sent straight from the file; nothing buffers it.
    m_number = header.value(QStringLiteral("torrent"));
    PublishedFile published = server.published.open(PublishedKind::MediaFile, hashFromText(m_number));
    m_opened = published.result;
    setLackedDescriptors(published.outOfDescriptors);
    m_file = std::move(published.file);
    m_openedAs = published.identity;
    m_publication = std::move(published.publication);
    if (!m_file.isOpen())
        return;
    m_mediaType = MediaType::ofFile(m_publication ? m_publication->movie : QString());
    normalizeRange(m_file.size());
    m_position = std::max<qint64>(m_offset1, 0);
}

bool HttpTorrentFile::fileChanged()
{
    if (m_changed)
        return true;
    if (withdrawn()) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << m_number << "was withdrawn while it was sent; the answer ends here";
        m_changed = true;
        return true;
    }
    struct stat status{};
    if (::fstat(m_file.descriptor(), &status) != 0)
        return false;
    // Device and inode stay those of the descriptor: size and modification time tell.
    m_changed = FileIdentity::of(status) != m_openedAs;
    if (m_changed) {
        qCWarning(zrimHttp).noquote() << Q_FUNC_INFO
                             << QStringLiteral("The file of %1 changed while it was sent; the answer ends here")
                                    .arg(m_number);
    }
    return m_changed;
}

HttpTorrentFile::~HttpTorrentFile() = default;

void HttpTorrentFile::normalizeRange(qint64 size)
{
    // -1 is the only negative value with a meaning ("no range" / "to the end"); any other
    // negative bound (a client-supplied field, "bytes=5--3") makes the range unusable, and
    // an unusable range is ignored like a reversed one. So is a bound that is no decimal
    // number ("abc", "0x10", "1,5-9" of a list of ranges, a value beyond 64 bits).
    const bool malformed = !m_rangeUsable || m_offset1 < -1 || m_offset2 < -1;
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
    // Put together as bytes: every answer to a player starts here, and the general header
    // class (strings, look-ups by name) costs more than the rest of the request's own work.
    // The fields and their order are those addTrailingFields() gives every other answer.
    const qint64 size = m_file.size();
    QByteArray header;
    header.reserve(256);
    QByteArray contentRange;
    if (m_offset1 == -1) {
        header += "HTTP/1.1 200 OK\r\n";
        m_remaining = size;
    } else if (m_offset1 >= size) {
        // Nothing of the file lies in the range: say so, with the size, and send no body.
        header += "HTTP/1.1 416 Range Not Satisfiable\r\n";
        m_remaining = 0;
        contentRange = "bytes */" + QByteArray::number(size);
    } else {
        header += "HTTP/1.1 206 Partial Content\r\n";
        const qint64 last = m_offset2 == -1 ? size - 1 : m_offset2;
        m_remaining = last - m_offset1 + 1;
        contentRange = "bytes " + QByteArray::number(m_offset1) + '-' + QByteArray::number(last) + '/'
            + QByteArray::number(size);
    }
    header += "Content-Length: " + QByteArray::number(m_remaining) + "\r\n";
    if (!contentRange.isEmpty())
        header += "Content-Range: " + contentRange + "\r\n";
    header += "Accept-Ranges: bytes\r\ncontent-type: ";
    header += m_mediaType;
    header += "\r\nServer: Nginx\r\nConnection: Close\r\n\r\n";
    qCDebug(zrimHttp) << Q_FUNC_INFO << QString::fromLatin1(header);
    return header;
}

void HttpTorrentFile::readData(QByteArray &out)
{
    switch (state()) {
    case NotStarted:
        if (m_file.isOpen()) {
            out = responseHeader();
            m_blocksOut = 1;
            setState(HeaderReplied);
        } else {
            out = m_opened == OpenResult::Unavailable ? http503ServiceUnavailable() : http404NotFound();
            setState(ContentReplied);
        }
        return;
    case HeaderReplied:
    case ReadStalled:
        readBlock(out);
        return;
    default:
        m_file.close();
        out.clear();
        qCDebug(zrimHttp) << Q_FUNC_INFO << "HttpReplied";
        setState(HttpReplied);
        return;
    }
}

void HttpTorrentFile::readBlock(QByteArray &out)
{
    if (m_readAheadNext == m_readAhead.size())
        readAhead();
    const qint64 got = std::min(BlockSize, m_readAhead.size() - m_readAheadNext);
    out = got > 0 ? sharedSlice(m_readAhead, m_readAheadNext, got) : QByteArray();
    m_readAheadNext += got;
    m_blocksOut += got > 0 ? 1 : 0;
    bodyMoved(got);
    if (got == 0 && m_remaining > 0)
        setState(ReadStalled);
}

void HttpTorrentFile::bodyMoved(qint64 bytes)
{
    m_remaining -= bytes;
    m_bytesSent += quint64(bytes);
    if (m_remaining == 0) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << "ContentReplied";
        setState(ContentReplied);
    }
}

AbstractHttpFile::ServedFile HttpTorrentFile::servedFile() const
{
    if (!m_file.isOpen() || !m_publication)
        return {};
    return {hashFromText(m_number), m_publication->movie};
}

AbstractHttpFile::FileRegion HttpTorrentFile::fileRegion() const
{
    // Only while nothing is read ahead: the region starts where the blocks would go on.
    if ((state() != HeaderReplied && state() != ReadStalled) || m_readAheadNext != m_readAhead.size()
        || m_remaining <= 0 || m_changed || withdrawn())
        return {};
    return {m_file.descriptor(), m_position, m_remaining};
}

void HttpTorrentFile::regionSent(qint64 bytes)
{
    m_position += bytes;
    bodyMoved(bytes);
    // What follows would come from another file: the blocks path then reads nothing and the
    // connection closes with the answer cut short.
    if (m_remaining > 0 && fileChanged())
        setState(ReadStalled);
}

void HttpTorrentFile::regionStalled()
{
    setState(ReadStalled);
}

void HttpTorrentFile::readAhead()
{
    // A system call per 2048-byte block costs more than the copy: the blocks that the
    // connection sends in one gathered write (the rest of the current run of BlocksPerWrite)
    // are read with one call, into one buffer, so they also leave in one piece. A file that
    // shrinks is noticed at the next read.
    const qint64 runLeft = BlocksPerWrite - m_blocksOut % BlocksPerWrite;
    const qint64 wanted = std::min(runLeft * BlockSize, m_remaining);
    // While blocks of the previous read are held elsewhere the buffer is shared and they keep
    // its bytes; new memory is taken then rather than a copy of what they hold.
    if (m_readAhead.isDetached())
        m_readAhead.resize(wanted);
    else
        m_readAhead = QByteArray(wanted, Qt::Uninitialized);
    // A read error counts as an empty read, and so does a file that changed.
    const qint64 got = wanted > 0 && !fileChanged()
        ? std::max<qint64>(::pread(m_file.descriptor(), m_readAhead.data(), size_t(wanted), m_position), 0) : 0;
    m_readAhead.resize(got);
    m_position += got;
    m_readAheadNext = 0;
}
