#pragma once

#include "httpserver/FileHandle.h"
#include "util/FileIdentity.h"

#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <memory>
#include <optional>
#include <unordered_map>

// The record of published files of one server: for each info-hash the path of its media file
// and of its .torrent file, and the identity its media file had when it was hashed. It belongs
// to the server thread (see TcpServerThread) and has no lock: one thread at a time uses it.

enum class PublishedKind {
    MediaFile,   // the published media file
    TorrentFile, // the published .torrent file
};

// One publication as the record holds it. Answers streaming its media file share it, so that
// they can tell once it has been withdrawn.
struct Publication
{
    QString torrent;
    QString movie;
    // The media file's identity when it was hashed; nothing while the publisher has given
    // none (the file is not served then).
    std::optional<FileIdentity> identity;
    // Set by PublishedFiles::remove(); the record then no longer lists it.
    bool withdrawn = false;
    // Whether the media file's refusal (changed, a symbolic link, ...) has been reported:
    // players ask again and again, the log says it once per publication.
    bool refusalReported = false;
};

// How opening a published file went.
enum class OpenResult {
    Opened,
    NotFound,    // not published, no such file, not a regular file, a link, or changed
    Unavailable, // the file is there but cannot be opened now (descriptors, permissions, ...)
};

struct PublishedFile
{
    OpenResult result = OpenResult::NotFound;
    FileHandle file;               // open when result is Opened
    bool outOfDescriptors = false; // Unavailable because no descriptor was left
    FileIdentity identity;         // the open file's identity when it was opened
    // The publication a media file was opened for (none for a .torrent file).
    std::shared_ptr<const Publication> publication;
};

class PublishedFiles
{
public:
    // Publishes torrent and movie under hash (the all-zero hash is never published). While
    // hash stays published its first paths stay; each path actually recorded is logged as
    // "Map(HASH, PATH)". identity is the media file's as the publisher hashed it (or found
    // it unchanged since): given for the recorded media path, it replaces the one recorded,
    // since the publisher has vouched for that file again. Nothing keeps the one recorded;
    // while none is, the media file is not served. The record never takes an identity of
    // its own from whatever stands at the path.
    void add(const lt::sha1_hash &hash, const QString &torrent, const QString &movie,
             const std::optional<FileIdentity> &identity);
    // Withdraws the publication of hash: from now on its files answer 404, and answers
    // still streaming its media file end at their next read (see HttpTorrentFile). False when
    // hash was not published.
    bool remove(const lt::sha1_hash &hash);

    // The path recorded for hash, if hash is published.
    std::optional<QString> path(PublishedKind kind, const lt::sha1_hash &hash) const;

    // The file published under hash, opened read-only without blocking (a FIFO or device put
    // in its place must not stall the server); only a regular file counts. The media file is
    // opened without following a symbolic link, and only while its identity is the one it
    // was published with: otherwise NotFound, with one warning per publication.
    PublishedFile open(PublishedKind kind, const lt::sha1_hash &hash);

private:
    // Looked up once per request; an unordered map keeps that at one hash and one compare.
    std::unordered_map<lt::sha1_hash, std::shared_ptr<Publication>> m_publications;
};
