#include "httpserver/PublishedFiles.h"

#include "httpserver/HttpDebug.h"
#include "util/InfoHash.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Announcements come from the GUI thread at any time, look-ups from the server thread once
// per request: one lock, held only for a map operation, keeps both simple and cheap.
struct Publications
{
    std::mutex mutex;
    std::map<lt::sha1_hash, QString> mediaFiles;
    std::map<lt::sha1_hash, QString> torrentFiles;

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

} // namespace

void recordPublishedFile(const QString &number, const QString &torrent, const QString &movie)
{
    const lt::sha1_hash hash = hashFromText(number);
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
    opened.result = OpenResult::Opened;
    opened.file = FileHandle(descriptor, qint64(status.st_size));
    return opened;
}
