#include "publish/MediaFileCheck.h"

#include "util/RegularFile.h"

#include <QFile>

#include <libtorrent/torrent_info.hpp>

#include <sys/stat.h>

namespace {

// The first folder between root and the file's own folder (top down) that is not a real
// folder; empty when there is none. A folder replaced by a link while the program was
// stopped would otherwise lead the old path to a file the scan never found.
QString linkedFolder(const QString &mediaPath, const QString &root)
{
    if (!mediaPath.startsWith(root + QLatin1Char('/')))
        return {};
    for (qsizetype at = mediaPath.indexOf(QLatin1Char('/'), root.size() + 1); at > 0;
         at = mediaPath.indexOf(QLatin1Char('/'), at + 1)) {
        const QString folder = mediaPath.left(at);
        struct stat status{};
        if (::lstat(QFile::encodeName(folder).constData(), &status) == 0 && !S_ISDIR(status.st_mode))
            return folder;
    }
    return {};
}

} // namespace

MediaFileCheck MediaFileCheck::look(const QString &mediaPath, const QString &root)
{
    MediaFileCheck check;
    struct stat status{};
    if (::lstat(QFile::encodeName(mediaPath).constData(), &status) != 0)
        return check;
    if (!S_ISREG(status.st_mode)) {
        check.what = Found::Refused;
        check.why = RegularFile::kindOf(status.st_mode);
        return check;
    }
    const QString link = linkedFolder(mediaPath, root);
    if (!link.isEmpty()) {
        check.what = Found::Refused;
        check.why = QStringLiteral("reached through the symbolic link ") + link;
        return check;
    }
    check.what = Found::PlainFile;
    check.seen = FileIdentity::of(status);
    check.lastChangeNs = FileIdentity::lastChangeNs(status);
    return check;
}

MediaFileCheck::Verdict MediaFileCheck::against(const lt::torrent_info &info, const QDateTime &torrentModified) const
{
    if (info.num_files() != 1 || info.total_size() != seen.size)
        return Verdict::Resized;
    // In whole milliseconds, as the .torrent's time is kept. The .torrent is written after
    // its file was hashed, so an unchanged file is never the later one. A chmod or a new
    // hard link moves the status time too: such a file is checked once, and passes.
    const qint64 modifiedMs = lastChangeNs / 1000000;
    return modifiedMs > torrentModified.toMSecsSinceEpoch() ? Verdict::Modified : Verdict::Unchanged;
}

QString MediaFileCheck::describe(const QString &mediaPath, const lt::torrent_info &info, Verdict verdict) const
{
    switch (verdict) {
    case Verdict::Unchanged:
        return {};
    case Verdict::Modified:
        return mediaPath + QStringLiteral(" was modified after its .torrent was made: it is checked before it is served");
    case Verdict::Resized:
        return QStringLiteral("%1 changed since its .torrent was made (%2 bytes, the .torrent says %3): "
                              "it is published again")
            .arg(mediaPath)
            .arg(seen.size)
            .arg(info.total_size());
    }
    return {};
}
