#pragma once

#include "httpserver/FileHandle.h"

#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <optional>

#include <sys/stat.h>

// The process-wide record of published files: for each info-hash the path of its media file
// and of its .torrent file. It lives for the whole process (across stops and starts of the
// server, and before the first one), never shrinks, and may be used from any thread.

enum class PublishedKind {
    MediaFile,   // the published media file
    TorrentFile, // the published .torrent file
};

// Records one publication: number is the info-hash as 40 hexadecimal digits. The first path
// given for an info-hash stays; each actual addition is logged as "Map(HASH, PATH)". The media
// file's identity (inode, size, modification time) is taken at every call: once it has
// changed, the file is no longer served under this info-hash (with one warning).
void recordPublishedFile(const QString &number, const QString &torrent, const QString &movie);

// The path recorded for hash, if any.
std::optional<QString> publishedPath(PublishedKind kind, const lt::sha1_hash &hash);

// How opening a published file went.
enum class OpenResult {
    Opened,
    NotFound,    // no info-hash, not published, no such file, not a regular file, or changed
    Unavailable, // the file is there but cannot be opened now (descriptors, permissions, ...)
};

struct PublishedFile
{
    OpenResult result = OpenResult::NotFound;
    FileHandle file;               // open when result is Opened
    bool outOfDescriptors = false; // Unavailable because no descriptor was left
    qint64 modifiedNs = -1;        // the file's modification time when it was opened
};

// A file's modification time in nanoseconds, as the change checks compare it.
qint64 modifiedNs(const struct stat &status);

// The file published under number (40 hexadecimal digits), opened read-only without blocking
// (a FIFO or device put in its place must not stall the server); only a regular file counts.
PublishedFile openPublished(PublishedKind kind, const QString &number);
