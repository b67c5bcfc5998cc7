#include "httpserver/PublishedFiles.h"

#include "httpserver/HttpDebug.h"
#include "util/InfoHash.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Announcements come from the GUI thread at any time, look-ups from the server thread once
// per request: one lock, held only for a map operation, keeps both simple and cheap.
// The state of a media file when it was published. A file that was replaced, rewritten or
// cut short since then is another file: its bytes are not those of the info-hash.
struct MediaIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedNs = -1;
    bool known = false;
    bool changeReported = false;

    static MediaIdentity of(const struct stat &status)
    {
        return {status.st_dev, status.st_ino, status.st_size, ::modifiedNs(status), true, false};
    }
    bool sameFile(const MediaIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
};

struct Publications
{
    std::mutex mutex;
    std::map<lt::sha1_hash, QString> mediaFiles;
    std::map<lt::sha1_hash, QString> torrentFiles;
    std::map<lt::sha1_hash, MediaIdentity> identities;

    std::map<lt::sha1_hash, QString> &of(PublishedKind kind)
    {
        return kind == PublishedKind::MediaFile ? mediaFiles : torrentFiles;
    }
};

Publications &publications()
{
    static Publications instance;
    return instance;
}

// Errors that mean the file is not there (404) rather than not openable right now (503).
bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG || error == ENXIO;
}

// True when the file under path is no longer the one published under hash; said once per
// publication, since players ask again and again.
bool changedSincePublished(const lt::sha1_hash &hash, const struct stat &status, const QString &path)
{
    std::lock_guard lock(publications().mutex);
    const auto found = publications().identities.find(hash);
    if (found == publications().identities.end() || found->second.sameFile(MediaIdentity::of(status)))
        return false;
    if (!found->second.changeReported) {
        found->second.changeReported = true;
        qWarning().noquote() << Q_FUNC_INFO
                             << QStringLiteral("%1 changed after it was published; it is no longer served as %2")
                                    .arg(path, hashToText(hash));
    }
    return true;
}

} // namespace

void recordPublishedFile(const QString &number, const QString &torrent, const QString &movie)
{
    const lt::sha1_hash hash = hashFromText(number);
    struct stat status{};
    const bool known = ::stat(QFile::encodeName(movie).constData(), &status) == 0;
    {
        std::lock_guard lock(publications().mutex);
        // Each publication of the hash vouches for the file as it is now.
        if (known)
            publications().identities.insert_or_assign(hash, MediaIdentity::of(status));
    }
    const std::pair<PublishedKind, const QString *> additions[] = {
        {PublishedKind::TorrentFile, &torrent},
        {PublishedKind::MediaFile, &movie},
    };
    for (const auto &[kind, path] : additions) {
        bool added = false;
        {
            std::lock_guard lock(publications().mutex);
            added = publications().of(kind).try_emplace(hash, *path).second;
        }
        if (added) {
            HTTP_DEBUG.noquote() << Q_FUNC_INFO << QStringLiteral("Map(%1, %2)").arg(hashToText(hash), *path);
        }
    }
}

std::optional<QString> publishedPath(PublishedKind kind, const lt::sha1_hash &hash)
{
    std::lock_guard lock(publications().mutex);
    const auto &map = publications().of(kind);
    const auto found = map.find(hash);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

PublishedFile openPublished(PublishedKind kind, const QString &number)
{
    PublishedFile opened;
    const lt::sha1_hash hash = hashFromText(number);
    if (!isValidHash(hash))
        return opened;
    const std::optional<QString> path = publishedPath(kind, hash);
    if (!path)
        return opened;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and the
    // server has one thread. It does not change how a regular file is read.
    const int descriptor = ::open(QFile::encodeName(*path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        opened.result = isMissing(error) ? OpenResult::NotFound : OpenResult::Unavailable;
        opened.outOfDescriptors = error == EMFILE || error == ENFILE;
        HTTP_DEBUG << Q_FUNC_INFO << "cannot open" << *path << ::strerror(error);
        return opened;
    }
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        HTTP_DEBUG << Q_FUNC_INFO << "not a regular file:" << *path;
        ::close(descriptor);
        return opened;
    }
    if (kind == PublishedKind::MediaFile && changedSincePublished(hash, status, *path)) {
        ::close(descriptor);
        return opened;
    }
    opened.result = OpenResult::Opened;
    opened.file = FileHandle(descriptor, qint64(status.st_size));
    opened.modifiedNs = modifiedNs(status);
    return opened;
}

qint64 modifiedNs(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}
