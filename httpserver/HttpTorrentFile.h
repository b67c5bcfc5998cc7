#pragma once

#include "httpserver/AbstractHttpFile.h"

#include "httpserver/FileHandle.h"
#include "util/FileIdentity.h"
#include "httpserver/MediaType.h"
#include "httpserver/PublishedFiles.h"

#include <QtGlobal>

#include <atomic>
#include <memory>

struct HttpServerState;

// Answers "/HASH/..." with the published media file of HASH, named by its media type (from the
// published file's suffix, not the name in the link): 200 for the whole file, 206 for
// the byte range in the "offset1"/"offset2" fields, 416 for a range that starts at or past
// the end, 404 when HASH is not published or its file is missing or not a regular file, 503
// when the file is there but cannot be opened now. A range whose numbers are not decimal
// 64-bit integers (several ranges, "0x10", "abc") is ignored: 200 with the whole file.
// A connection may send the body straight from the file (fileRegion()); otherwise it goes out in
// blocks of at most BlockSize bytes, one per readData() call. The file is read ahead by up to
// ReadAheadSize bytes, so that every run of BlocksPerWrite blocks, counted from the header on,
// comes from one read; a file that shrinks while it is sent is noticed that much later: the
// answer then ends early (fewer bytes than announced) and the state is ReadStalled. So it does
// when the file is rewritten while it is sent (its modification time or size moves): the
// rest would be other bytes than the published ones; and when its publication is withdrawn
// (PublishedFiles::remove()): a withdrawn file sends nothing more, not even to an answer
// under way. The check runs before every read and after every run sent straight from the
// file (a withdrawal also before every run), so a change during the last run can still slip
// through.
// The read-ahead is one buffer and body blocks are slices of it that share its memory (no
// copy), so the blocks of one read lie next to each other; a slice is not followed by a '\0'.
// The producer reads into the buffer again only once nobody else holds a block of it, and
// takes fresh memory otherwise.
class HttpTorrentFile : public AbstractHttpFile
{
public:
    static constexpr qint64 BlockSize = 2048;
    static constexpr qint64 ReadAheadSize = BlocksPerWrite * BlockSize;

    // Reads the range and the "torrent" field from the header and opens the file published
    // in the server's record; the body bytes are added to the server's bytesSent.
    HttpTorrentFile(const HttpRequestHeader &header, HttpServerState &server);
    ~HttpTorrentFile() override;

    void readData(QByteArray &out) override;
    FileRegion fileRegion() const override;
    void regionSent(qint64 bytes) override;
    void regionStalled() override;
    // The published file while it is open.
    ServedFile servedFile() const override;

private:
    void normalizeRange(qint64 size);
    QByteArray responseHeader();
    void readBlock(QByteArray &out);
    void readAhead();
    void bodyMoved(qint64 bytes);
    // True once the publication has been withdrawn, or (with one warning) once the open
    // file's size or modification time differ from those it had when it was opened.
    bool fileChanged();
    bool withdrawn() const { return m_publication && m_publication->withdrawn; }

    // Before the offsets: their initialisation clears it for a bound that is no number.
    bool m_rangeUsable = true;
    qint64 m_offset1 = -1;
    qint64 m_offset2 = -1;
    qint64 m_remaining = -1;
    std::atomic<quint64> &m_bytesSent;
    OpenResult m_opened = OpenResult::NotFound;
    FileHandle m_file;
    // The open file's identity when it was opened (see fileChanged()), and its publication.
    FileIdentity m_openedAs;
    std::shared_ptr<const Publication> m_publication;
    qint64 m_position = 0;
    QByteArray m_readAhead;
    qint64 m_readAheadNext = 0;
    // Blocks of the answer handed out so far, the header included.
    qint64 m_blocksOut = 0;
    bool m_changed = false;
    QString m_number;
    // The published file's media type, from its suffix (see MediaType).
    const char *m_mediaType = MediaType::Unknown;
};
