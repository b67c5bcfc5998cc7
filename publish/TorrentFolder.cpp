#include "publish/TorrentFolder.h"

#include "util/FileHelpers.h"
#include "util/ProgramFolder.h"
#include "util/Qt4StringHash.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <libtorrent/torrent_info.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// No .torrent of ours comes near this; a larger file is not one.
constexpr qint64 kTorrentReadLimit = 64 * 1024 * 1024;

} // namespace

lt::sha1_hash TorrentFolder::Torrent::hash() const
{
    return info->info_hashes().v1;
}

QString TorrentFolder::torrentsDirPath()
{
    return programFolder() + QStringLiteral("/torrents");
}

QString TorrentFolder::torrentFilePath(const QString &key, const QString &mediaPath)
{
    return QStringLiteral("%1/%2%3.%4")
        .arg(torrentsDirPath())
        .arg(qt4StringHash(key))
        .arg(fileNamePart(mediaPath), QStringLiteral("torrent"));
}

std::optional<TorrentFolder::Torrent> TorrentFolder::read(const QString &torrentPath, QString &problem)
{
    std::optional<SmallFile> file = readSmallFile(torrentPath, kTorrentReadLimit);
    if (!file) {
        problem = (QFileInfo::exists(torrentPath) ? QStringLiteral("Invalied torrent: ")
                                                  : QStringLiteral("Torrent not exist: "))
                  + torrentPath;
        return std::nullopt;
    }
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(file->data.constData(), file->data.size()),
                                                   ec, lt::from_span);
    if (ec) {
        problem = QStringLiteral("Invalied torrent: ") + torrentPath;
        return std::nullopt;
    }
    return Torrent{std::move(info), std::move(file->data), file->modified};
}

std::optional<TorrentFolder::Torrent> TorrentFolder::read(const QString &torrentPath)
{
    QString problem;
    std::optional<Torrent> torrent = read(torrentPath, problem);
    if (!torrent)
        qWarning().noquote() << Q_FUNC_INFO << problem;
    return torrent;
}

lt::sha1_hash TorrentFolder::torrentFileHash(const QString &torrentPath)
{
    const std::optional<Torrent> torrent = read(torrentPath);
    return torrent ? torrent->hash() : lt::sha1_hash();
}

bool TorrentFolder::copy(const QString &from, const QString &to)
{
    const std::optional<Torrent> torrent = read(from);
    if (!torrent)
        return false;
    QSaveFile file(to);
    // The time set before the commit: the rename keeps it.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(torrent->data) == torrent->data.size()
                         && file.flush() && file.setFileTime(torrent->modified, QFileDevice::FileModificationTime)
                         && file.commit();
    if (!written)
        qWarning().noquote() << Q_FUNC_INFO << to + QStringLiteral(": ") + file.errorString();
    return written;
}

bool TorrentFolder::setModified(const QString &torrentPath, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(torrentPath).constData(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    qWarning().noquote() << Q_FUNC_INFO << torrentPath + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno));
    return false;
}
