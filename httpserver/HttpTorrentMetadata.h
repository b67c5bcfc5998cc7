#pragma once

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/FileHandle.h"
#include "httpserver/PublishedFiles.h"

// Answers "/HASH/TORRENT": the published .torrent file of HASH, whole, with status 200 (any
// Range is ignored); 404 when HASH is not published, its file is missing, not a regular file
// or larger than MaxSize; 503 when the file is there but cannot be opened now.
// The file is read in pieces of at most ChunkSize bytes, the first one in the block with the
// header, so a small file goes out in one block and a large one never sits whole in memory.
class HttpTorrentMetadata : public AbstractHttpFile
{
public:
    // The largest .torrent file served, the project's bound for a whole-file read.
    static constexpr qint64 MaxSize = 8000000;
    static constexpr qint64 ChunkSize = 16 * 1024;

    // Reads the "torrent" field the router added and opens the .torrent file published in
    // the record. An answer under way when its publication is withdrawn goes on to its end:
    // it is small, and the .torrent file holds nothing of the media file.
    HttpTorrentMetadata(const HttpRequestHeader &header, PublishedFiles &published);
    ~HttpTorrentMetadata() override;

    void readData(QByteArray &out) override;

private:
    // Appends the next piece of the file to out; false when the file ended early.
    bool appendChunk(QByteArray &out);

    OpenResult m_opened = OpenResult::NotFound;
    FileHandle m_file;
    qint64 m_position = 0;
};
