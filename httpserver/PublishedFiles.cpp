#include "httpserver/PublishedFiles.h"

#include "httpserver/HttpLog.h"
#include "util/InfoHash.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Errors that mean the file is not there (404) rather than not openable right now (503).
// ELOOP: a symbolic link stands where the media file was (it is never followed).
bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG || error == ENXIO;
}

// Said once per publication, since players ask again and again.
void reportRefusal(Publication &publication, const lt::sha1_hash &hash, const QString &why)
{
    if (publication.refusalReported)
        return;
    publication.refusalReported = true;
    qCWarning(zrimHttp).noquote() << Q_FUNC_INFO
                         << QStringLiteral("%1 %2; it is not served as %3").arg(publication.movie, why, hashToText(hash));
}

// Whether the open media file is the one that was hashed: anything else at its path (a file
// swapped in, rewritten or cut short) would be served under an info-hash that is not its own.
bool isPublishedMedia(Publication &publication, const lt::sha1_hash &hash, const FileIdentity &opened)
{
    if (!publication.identity) {
        reportRefusal(publication, hash, QStringLiteral("was published without the identity it was hashed with"));
        return false;
    }
    if (*publication.identity == opened)
        return true;
    reportRefusal(publication, hash, QStringLiteral("changed since it was published"));
    return false;
}

} // namespace

void PublishedFiles::add(const lt::sha1_hash &hash, const QString &torrent, const QString &movie,
                         const std::optional<FileIdentity> &identity)
{
    if (!isValidHash(hash))
        return;
    auto [entry, added] = m_publications.try_emplace(hash);
    if (added) {
        entry->second = std::make_shared<Publication>(Publication{torrent, movie, std::nullopt});
        qCDebug(zrimHttp).noquote() << Q_FUNC_INFO << QStringLiteral("Map(%1, %2)").arg(hashToText(hash), torrent);
        qCDebug(zrimHttp).noquote() << Q_FUNC_INFO << QStringLiteral("Map(%1, %2)").arg(hashToText(hash), movie);
    }
    Publication &publication = *entry->second;
    if (publication.movie != movie || !identity)
        return;
    publication.identity = identity;
    publication.refusalReported = false;
}

bool PublishedFiles::remove(const lt::sha1_hash &hash)
{
    const auto found = m_publications.find(hash);
    if (found == m_publications.end())
        return false;
    found->second->withdrawn = true;
    qCDebug(zrimHttp).noquote() << Q_FUNC_INFO << QStringLiteral("Unmap(%1)").arg(hashToText(hash));
    m_publications.erase(found);
    return true;
}

std::optional<QString> PublishedFiles::path(PublishedKind kind, const lt::sha1_hash &hash) const
{
    const auto found = m_publications.find(hash);
    if (found == m_publications.end())
        return std::nullopt;
    return kind == PublishedKind::MediaFile ? found->second->movie : found->second->torrent;
}

PublishedFile PublishedFiles::open(PublishedKind kind, const lt::sha1_hash &hash)
{
    PublishedFile opened;
    const auto found = m_publications.find(hash);
    if (found == m_publications.end())
        return opened;
    Publication &publication = *found->second;
    const bool media = kind == PublishedKind::MediaFile;
    const QString &path = media ? publication.movie : publication.torrent;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and the
    // server has one thread. It does not change how a regular file is read.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (media ? O_NOFOLLOW : 0);
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags);
    if (descriptor < 0) {
        const int error = errno;
        opened.result = isMissing(error) ? OpenResult::NotFound : OpenResult::Unavailable;
        opened.outOfDescriptors = error == EMFILE || error == ENFILE;
        qCDebug(zrimHttp) << Q_FUNC_INFO << "cannot open" << path << ::strerror(error);
        if (media && error == ELOOP)
            reportRefusal(publication, hash, QStringLiteral("is a symbolic link"));
        return opened;
    }
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << "not a regular file:" << path;
        ::close(descriptor);
        return opened;
    }
    opened.identity = FileIdentity::of(status);
    if (media && !isPublishedMedia(publication, hash, opened.identity)) {
        ::close(descriptor);
        return opened;
    }
    opened.result = OpenResult::Opened;
    opened.file = FileHandle(descriptor, qint64(status.st_size));
    // Only answers with the media file stop at a withdrawal (see HttpTorrentMetadata).
    if (media)
        opened.publication = found->second;
    return opened;
}
