#include "publish/TorrentFolder.h"

#include "publish/PublishLog.h"
#include "util/FileHelpers.h"
#include "util/ProgramFolder.h"
#include "util/Qt4StringHash.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>

#include <libtorrent/torrent_info.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUnfinishedSuffix[] = ".part";

// Held while a finished file takes its place in the torrents folder.
std::mutex placing;

TorrentFolder::FileState stateOfStatus(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size,
            qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false; // a full disk or a file size limit
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file beside target, open for writing; -1 when none can be made.
int createBeside(const QByteArray &target, QByteArray &temporary)
{
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = target + kUnfinishedSuffix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Renames temporary over target, or, when the file at target is no longer in the state
// given, leaves it and says so (false, errno 0).
bool place(const QByteArray &temporary, const QByteArray &target,
           const std::optional<TorrentFolder::FileState> &unchangedSince)
{
    const std::lock_guard<std::mutex> turn(placing);
    if (unchangedSince && TorrentFolder::stateOf(QFile::decodeName(target)) != unchangedSince) {
        errno = 0;
        return false;
    }
    return ::rename(temporary.constData(), target.constData()) == 0;
}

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

std::optional<TorrentFolder::Torrent> TorrentFolder::read(const QString &torrentPath, Problem &problem)
{
    std::optional<SmallFile> file = readSmallFile(torrentPath, kReadLimit);
    if (!file) {
        problem.missing = !QFileInfo::exists(torrentPath);
        problem.text = (problem.missing ? QStringLiteral("Torrent not exist: ") : QStringLiteral("Invalied torrent: "))
                       + torrentPath;
        return std::nullopt;
    }
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(file->data.constData(), file->data.size()),
                                                   ec, lt::from_span);
    if (ec) {
        problem = {QStringLiteral("Invalied torrent: ") + torrentPath, false};
        return std::nullopt;
    }
    return Torrent{std::move(info), std::move(file->data), file->modified};
}

std::optional<TorrentFolder::Torrent> TorrentFolder::read(const QString &torrentPath)
{
    Problem problem;
    std::optional<Torrent> torrent = read(torrentPath, problem);
    if (!torrent)
        log(Q_FUNC_INFO, problem);
    return torrent;
}

void TorrentFolder::log(const char *operation, const Problem &problem)
{
    if (problem.missing)
        qCDebug(zrimPublish).noquote() << operation << problem.text;
    else
        qCWarning(zrimPublish).noquote() << operation << problem.text;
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
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << to + QStringLiteral(": ") + file.errorString();
    return written;
}

bool TorrentFolder::setModified(const QString &torrentPath, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(torrentPath).constData(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << torrentPath + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno));
    return false;
}

std::optional<TorrentFolder::FileState> TorrentFolder::stateOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stateOfStatus(status);
}

// The bytes are not forced to the disk before the rename: waiting for the disk took longer
// than hashing a small media file, and a .torrent lost to a power cut is made again from its
// media file (a rewritten one is rewritten again at the next start).
bool TorrentFolder::writeReplacing(const QString &path, QByteArrayView bytes,
                                   const std::optional<FileState> &unchangedSince, QString *failure)
{
    const auto fail = [&path, failure] {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "Can't write: " + path << why;
        if (failure)
            *failure = why;
    };
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0) {
        fail();
        return false;
    }
    bool written = writeAll(fd, bytes.data(), std::size_t(bytes.size()));
    if (written && unchangedSince) {
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {time_t(unchangedSince->modifiedNs / 1000000000),
                                    long(unchangedSince->modifiedNs % 1000000000)}};
        written = ::futimens(fd, times) == 0;
    }
    written = ::close(fd) == 0 && written;
    if (written && place(temporary, target, unchangedSince))
        return true;
    // A full disk says so here; the operator sees why the file was not published.
    if (errno != 0)
        fail();
    ::unlink(temporary.constData());
    return false;
}

void TorrentFolder::removeUnfinishedFiles(const QString &folder)
{
    // The folder holds a .torrent per published file; the names alone tell the unfinished
    // ones, without the file information QDir gathers for each of thousands of entries.
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return;
    const QByteArray mark = QByteArrayLiteral(".torrent") + kUnfinishedSuffix;
    QStringList unfinished;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strstr(entry->d_name, mark.constData()))
            unfinished.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    unfinished.sort();
    const QDir dir(folder);
    for (const QString &name : std::as_const(unfinished)) {
        const QString path = dir.filePath(name);
        if (!QFileInfo(path).isFile())
            continue;
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "Removed an unfinished file: " + path;
        QFile::remove(path);
    }
}
