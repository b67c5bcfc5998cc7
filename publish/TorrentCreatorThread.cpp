#include "publish/TorrentCreatorThread.h"

#include "publish/PieceHasher.h"
#include "util/FileIdentity.h"
#include "util/InfoHash.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Shortest time between two progress reports before the last.
constexpr qint64 minReportIntervalMs = 50;

// What the network's other nodes have always seen in "created by", trailing blank included.
const QString creatorText = QStringLiteral("qBittorrent ");

// Hidden files (a name beginning with ".") are never published.
bool isNotHidden(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name.front() != '.';
}

// The file list must describe exactly one plain, non-empty file: a vanished, hidden or
// empty file leaves nothing to describe, and a directory would give a multi-file torrent.
bool describesOneFile(const lt::file_storage &files)
{
    return files.num_files() == 1 && files.total_size() > 0 && files.file_path(lt::file_index_t(0)) == files.name();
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

const char kUnfinishedSuffix[] = ".part";

// Writes the bytes to a new file beside path and renames it over path: nobody ever sees a
// partial file under that name, and a write error (a full disk) is a failure that leaves
// no file behind. The bytes are not forced to the disk before the rename: waiting for the
// disk took longer than hashing a small media file, and a .torrent lost to a power cut
// is made again from its media file.
bool writeReplacing(const QString &path, const std::vector<char> &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = target + kUnfinishedSuffix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        qWarning().noquote() << Q_FUNC_INFO << "Can't write: " + path << std::strerror(errno);
        return false;
    }
    bool written = writeAll(fd, bytes.data(), bytes.size());
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.constData(), target.constData()) == 0)
        return true;
    // A full disk says so here; the operator sees why the file was not published.
    qWarning().noquote() << Q_FUNC_INFO << "Can't write: " + path << std::strerror(errno);
    ::unlink(temporary.constData());
    return false;
}

// Adds a web seed after those already listed: a lone one is a string, several a list.
void addUrlSeed(lt::entry &content, const std::string &url)
{
    lt::entry *seeds = content.find_key("url-list");
    if (!seeds) {
        content["url-list"] = url;
        return;
    }
    if (seeds->type() != lt::entry::list_t) {
        lt::entry::list_type list;
        list.push_back(*seeds);
        *seeds = list;
    }
    seeds->list().push_back(url);
}

} // namespace

TorrentCreatorThread::TorrentCreatorThread(QObject *parent)
    : QThread(parent)
{
}

TorrentCreatorThread::~TorrentCreatorThread()
{
    requestStop();
    wait();
}

void TorrentCreatorThread::startCreation(const QString &mediaPath, const QString &torrentPath,
                                         const QStringList &trackers, const QStringList &urlSeeds,
                                         const QString &comment, bool isPrivate, int pieceSize)
{
    media = mediaPath;
    torrent = torrentPath;
    this->trackers = trackers;
    this->urlSeeds = urlSeeds;
    this->comment = comment;
    this->isPrivate = isPrivate;
    this->pieceSize = pieceSize;
    stop = false;
    changed = false;
    identity.reset();

    // A leftover of an earlier run must not survive a failed one; it may be read-only.
    if (QFile::exists(torrent)) {
        QFile::setPermissions(torrent, QFile::permissions(torrent) | QFile::ReadOwner | QFile::WriteOwner
                                           | QFile::ReadUser | QFile::WriteUser);
        QFile::remove(torrent);
    }
    start();
}

void TorrentCreatorThread::requestStop()
{
    stop = true;
}

QList<std::pair<QString, int>> TorrentCreatorThread::tieredTrackers(const QStringList &trackers)
{
    QList<std::pair<QString, int>> result;
    int tier = 0;
    bool afterEmpty = false;
    for (const QString &entry : trackers) {
        const QString url = entry.trimmed();
        if (url.isEmpty()) {
            // A blank entry separates tiers like an empty one: an empty announce URL
            // would only be dead weight for every client.
            if (!afterEmpty)
                ++tier;
            afterEmpty = true;
        } else {
            result.append({url, tier});
            afterEmpty = false;
        }
    }
    return result;
}

void TorrentCreatorThread::run()
{
    emit updateProgress(0);
    try {
        success = createTorrent();
    } catch (const std::exception &) {
        // The library reports a piece size it refuses, or memory running out, by throwing;
        // either way the run ends without a file and without success.
    }
}

bool TorrentCreatorThread::createTorrent()
{
    // Relative paths are taken from the working directory, like the library does.
    const std::string path = QFileInfo(media).absoluteFilePath().toStdString();
    // Taken before anything is read, and compared with the file hashed and with the file at
    // the path once every piece is hashed. A symbolic link is not followed here either.
    const std::optional<FileIdentity> before = FileIdentity::ofPath(media);
    lt::file_storage files;
    // Without file attributes: an execute bit (common on FAT, NTFS and network mounts)
    // would otherwise change the info-hash of the very same bytes.
    lt::add_files(files, path, isNotHidden, lt::create_torrent::no_attributes);
    if (!describesOneFile(files) || stop)
        return false;

    // Version 1 only, without pad files: every client reads it, and the info-hash is
    // the plain SHA-1 of the info dictionary.
    lt::create_torrent metainfo(files, pieceSize, lt::create_torrent::v1_only);
    for (const QString &seed : urlSeeds) {
        const QString url = seed.trimmed();
        if (!url.isEmpty())
            metainfo.add_url_seed(url.toStdString());
    }
    for (const auto &[url, tier] : tieredTrackers(trackers))
        metainfo.add_tracker(url.toStdString(), tier);
    if (stop)
        return false;
    const bool hashed = hashPieces(metainfo);
    if (stop)
        return false;
    // A file replaced, rewritten or cut short while it was read gave hashes of no file that
    // exists (or ended early): a .torrent made of them would be served as right while every
    // piece is checked as wrong. The owner hashes it again as it is now.
    if (FileIdentity::ofPath(media) != before || (identity && identity != before)) {
        changed = true;
        qWarning().noquote() << Q_FUNC_INFO << "The file changed while it was hashed, not published: " + media;
        return false;
    }
    if (!hashed)
        return false;

    metainfo.set_creator(creatorText.toStdString().c_str());
    metainfo.set_comment(comment.toStdString().c_str());
    metainfo.set_priv(isPrivate);
    if (stop)
        return false;

    qDebug().noquote() << Q_FUNC_INFO << "Saving to:" << torrent;
    if (!save(metainfo))
        return false;
    if (stop) {
        // Asked to stop while the file was written: the owner no longer wants it.
        QFile::remove(torrent);
        return false;
    }
    return true;
}

bool TorrentCreatorThread::hashPieces(lt::create_torrent &metainfo)
{
    PieceHasher hasher(media, metainfo.files().total_size(), metainfo.piece_length());
    const int count = hasher.pieceCount();
    int percent = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    const auto progress = [this, count, &percent, &sinceReport](int piecesDone) {
        const int now = static_cast<int>(std::int64_t(piecesDone) * 100 / count);
        // Every whole percent moves the operator's view of a large file; the time limit
        // keeps a run of many small files from flooding the window with reports.
        if (now != percent && (now == 100 || sinceReport.elapsed() >= minReportIntervalMs)) {
            percent = now;
            sinceReport.restart();
            emit updateProgress(percent);
        }
    };
    // The hashing threads look at the stop flag between reads, so that exiting the
    // program or removing a directory never waits for a large file to be read to its end.
    const PieceHasher::Result result = hasher.hash(QThread::idealThreadCount(), stop, progress);
    identity = hasher.openedIdentity();
    if (result != PieceHasher::Result::Done)
        return false;
    for (int piece = 0; piece < count; ++piece)
        metainfo.set_hash(lt::piece_index_t(piece), hasher.hashes()[static_cast<size_t>(piece)]);
    return true;
}

bool TorrentCreatorThread::save(const lt::create_torrent &metainfo) const
{
    lt::entry content = metainfo.generate();
    if (!seedAddress.isEmpty()) {
        // The web seed names the info-hash, so it can only be added once the info
        // dictionary is final; it lies outside that dictionary and leaves the hash alone.
        std::vector<char> info;
        lt::bencode(std::back_inserter(info), content["info"]);
        addUrlSeed(content, webSeedUrl(info).toStdString());
    }
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), content);
    return writeReplacing(torrent, encoded);
}

QString TorrentCreatorThread::webSeedUrl(const std::vector<char> &info) const
{
    const lt::sha1_hash infoHash = lt::hasher(info.data(), static_cast<int>(info.size())).final();
    // The trailing "/" makes clients append the file name, which the server ignores.
    return QStringLiteral("http://") + seedAddress + QLatin1Char('/') + hashToText(infoHash) + QLatin1Char('/');
}

void TorrentCreatorThread::removeUnfinishedFiles(const QString &folder)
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
        qWarning().noquote() << Q_FUNC_INFO << "Removed an unfinished file: " + path;
        QFile::remove(path);
    }
}
