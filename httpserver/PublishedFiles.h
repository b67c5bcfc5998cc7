#pragma once

#include <QFile>
#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <map>
#include <memory>

// The process-wide maps from an info-hash to the files published under it. They live for
// the whole process (across restarts of the server), never shrink, and are touched only on
// the server thread (or by a test that runs no server).
using PublishedFileMap = std::map<lt::sha1_hash, QString>;

// info-hash → path of the published media file.
PublishedFileMap &publishedFiles();
// info-hash → path of the published .torrent file.
PublishedFileMap &publishedTorrents();

// Records one publication: number is the info-hash as 40 hexadecimal digits. The first path
// given for an info-hash stays; each actual addition is logged as "Map(HASH, PATH)".
void recordPublishedFile(const QString &number, const QString &torrent, const QString &movie);

// The file published in the map under number (40 hexadecimal digits), opened for reading
// with the extra mode flags; null when number is no info-hash, nothing is published under
// it, or the file does not open.
std::unique_ptr<QFile> openPublished(const PublishedFileMap &map, const QString &number,
                                     QIODevice::OpenMode extraMode = {});
