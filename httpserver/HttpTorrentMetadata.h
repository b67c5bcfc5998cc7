#pragma once

#include "httpserver/AbstractHttpFile.h"

#include <QFile>

#include <memory>

// Answers "/HASH/TORRENT": the published .torrent file of HASH, whole, with status 200 in one
// block (any Range is ignored), or the 404 answer when HASH is not published or the file
// cannot be opened.
class HttpTorrentMetadata : public AbstractHttpFile
{
public:
    // Reads the "torrent" field the router added and opens the .torrent file.
    explicit HttpTorrentMetadata(const HttpRequestHeader &header);
    ~HttpTorrentMetadata() override;

    void readData(QByteArray &out) override;

private:
    std::unique_ptr<QFile> m_file;
};
