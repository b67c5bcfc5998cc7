#pragma once

#include "httpserver/AbstractHttpFile.h"

#include <QFile>

#include <array>
#include <memory>

// Answers "/HASH/..." with the published media file of HASH: 200 for the whole file, 206 for
// the byte range in the "offset1"/"offset2" fields, 416 for a range that starts at or past
// the end, 404 when HASH is not published or the file cannot be opened. The body goes out in
// blocks of at most BlockSize bytes, one per readData() call. The file is read ahead by up to
// ReadAheadSize bytes, so a file that shrinks while it is sent is noticed that much later: the
// answer then ends early (fewer bytes than announced) and the state is ReadStalled.
// Body blocks share their bytes with the read-ahead (no copy): the producer reads into a slot
// again only once nobody else holds its block, and takes fresh memory otherwise.
class HttpTorrentFile : public AbstractHttpFile
{
public:
    static constexpr qint64 BlockSize = 2048;
    static constexpr int ReadAheadBlocks = 16;
    static constexpr qint64 ReadAheadSize = ReadAheadBlocks * BlockSize;

    // Reads the range and the "torrent" field from the header and opens the file.
    explicit HttpTorrentFile(const HttpRequestHeader &header);
    ~HttpTorrentFile() override;

    void readData(QByteArray &out) override;

    // Body bytes read for sending by every file answer since the process started
    // (any thread may read it).
    static quint64 bytesSent();

private:
    void normalizeRange(qint64 size);
    QByteArray responseHeader();
    void readBlock(QByteArray &out);
    void readAhead();

    qint64 m_offset1 = -1;
    qint64 m_offset2 = -1;
    qint64 m_remaining = -1;
    std::unique_ptr<QFile> m_file;
    qint64 m_position = 0;
    std::array<QByteArray, ReadAheadBlocks> m_readAhead;
    int m_readAheadCount = 0;
    int m_readAheadNext = 0;
};
