/*
 * Sends a published .torrent file block by block, one per readData() call. The constructor opens
 * the file and keeps the outcome. The first call turns that into an error answer or into the
 * header with the first piece; later calls go on from m_position, and the call after the last
 * piece closes the file and hands out an empty block.
 */
#include "httpserver/HttpTorrentMetadata.h"

#include "httpserver/HttpLog.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"
#include "httpserver/MediaType.h"
#include "util/InfoHash.h"

#include <algorithm>
#include <unistd.h>

HttpTorrentMetadata::HttpTorrentMetadata(const HttpRequestHeader &header, PublishedFiles &published)
    : AbstractHttpFile(header)
{
    qCDebug(zrimHttp) << Q_FUNC_INFO << header.toString();
    qCDebug(zrimHttp) << Q_FUNC_INFO << "File path:" << url().path();

    PublishedFile opened = published.open(PublishedKind::TorrentFile, hashFromText(header.value(QStringLiteral("torrent"))));
    m_opened = opened.result;
    setLackedDescriptors(opened.outOfDescriptors);
    m_file = std::move(opened.file);
    if (m_file.isOpen() && m_file.size() > MaxSize) {
        // No .torrent file is that large; whatever it is, it is not served.
        qCDebug(zrimHttp) << Q_FUNC_INFO << "too large:" << m_file.size();
        m_file.close();
        m_opened = OpenResult::NotFound;
    }
}

HttpTorrentMetadata::~HttpTorrentMetadata() = default;

void HttpTorrentMetadata::readData(QByteArray &out)
{
    if (state() >= ContentReplied) {
        m_file.close();
        out.clear();
        setState(HttpReplied);
        return;
    }
    if (state() == NotStarted && !m_file.isOpen()) {
        out = m_opened == OpenResult::Unavailable ? http503ServiceUnavailable() : http404NotFound();
        setState(ContentReplied);
        return;
    }
    out.clear();
    if (state() == NotStarted) {
        HttpResponseHeader response(200, QStringLiteral("OK"));
        response.setValue(QStringLiteral("Content-Length"), QString::number(m_file.size()));
        addTrailingFields(response, MediaType::Torrent);
        out = response.toString().toUtf8();
        setState(HeaderReplied);
    }
    // A file that cannot be read whole still goes out as far as it could be read; the
    // empty block after that ends the answer.
    if (!appendChunk(out)) {
        setState(ReadStalled);
        return;
    }
    // A file of 40000 bytes goes out as 16384, 16384 and 7232 bytes, and the third call gets here
    // with nothing left.
    if (m_position == m_file.size())
        setState(ContentReplied);
}

bool HttpTorrentMetadata::appendChunk(QByteArray &out)
{
    const qint64 wanted = std::min(ChunkSize, m_file.size() - m_position);
    // Only an empty file comes here with nothing to read. That is no failure: its answer is the
    // header alone.
    if (wanted == 0)
        return true;
    const qsizetype at = out.size();
    out.resize(at + wanted);
    const qint64 got = std::max<qint64>(::pread(m_file.descriptor(), out.data() + at, size_t(wanted), m_position), 0);
    // Cuts off what pread() did not fill, so that a short read or an error (-1, taken as 0) leaves
    // no stray bytes after the header or the piece.
    out.resize(at + got);
    m_position += got;
    return got > 0;
}
