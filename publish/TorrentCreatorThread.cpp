#include "publish/TorrentCreatorThread.h"

#include "publish/PieceHasher.h"
#include "publish/PieceSizeRule.h"
#include "publish/PublishLinks.h"
#include "publish/PublishLog.h"
#include "publish/TorrentFolder.h"
#include "util/FileIdentity.h"
#include "util/InfoHash.h"
#include "util/RegularFile.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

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
    } catch (const std::exception &error) {
        // The library reports a piece size it refuses, or memory running out, by throwing;
        // either way the run ends without a file and without success.
        why = QString::fromLocal8Bit(error.what());
    }
    if (!success && why.isEmpty())
        why = QStringLiteral("the .torrent could not be made");
}

bool TorrentCreatorThread::fail(const QString &reason)
{
    why = stop ? QStringLiteral("stopped before its .torrent was made") : reason;
    return false;
}

QString TorrentCreatorThread::mediaFileProblem(const QString &path)
{
    if (!isNotHidden(QFile::encodeName(path).toStdString()))
        return QStringLiteral("a hidden file");
    // As the hashing opens it: the file itself, never what a link in its place points to.
    const RegularFile file = RegularFile::open(path, std::numeric_limits<qint64>::max(), RegularFile::Links::Refuse);
    if (!file.isOpen())
        return file.problem();
    return file.size() == 0 ? QStringLiteral("an empty file") : QString();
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
    if (!describesOneFile(files) || stop) {
        const QString problem = mediaFileProblem(media);
        return fail(problem.isEmpty() ? QStringLiteral("not one plain file") : problem);
    }

    // Version 1 only, without pad files: every client reads it, and the info-hash is
    // the plain SHA-1 of the info dictionary. The piece length is never the library's own
    // choice, which may change with its version: servers that publish the same file must
    // make the same info dictionary.
    const int pieceLength = pieceSize == 0 ? PieceSizeRule::pieceLength(files.total_size()) : pieceSize;
    lt::create_torrent metainfo(files, pieceLength, lt::create_torrent::v1_only);
    for (const QString &seed : urlSeeds) {
        const QString url = seed.trimmed();
        if (!url.isEmpty())
            metainfo.add_url_seed(url.toStdString());
    }
    for (const auto &[url, tier] : tieredTrackers(trackers))
        metainfo.add_tracker(url.toStdString(), tier);
    if (stop)
        return fail({});
    const bool hashed = hashPieces(metainfo);
    if (stop)
        return fail({});
    // A file replaced, rewritten or cut short while it was read gave hashes of no file that
    // exists (or ended early): a .torrent made of them would be served as right while every
    // piece is checked as wrong. The owner hashes it again as it is now.
    if (FileIdentity::ofPath(media) != before || (identity && identity != before)) {
        changed = true;
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "The file changed while it was hashed, not published: " + media;
        return fail(QStringLiteral("it changed while it was hashed"));
    }
    if (!hashed)
        return false;

    metainfo.set_creator(creatorText.toStdString().c_str());
    metainfo.set_comment(comment.toStdString().c_str());
    metainfo.set_priv(isPrivate);
    if (stop)
        return fail({});

    qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << "Saving to:" << torrent;
    if (const QString problem = save(metainfo); !problem.isEmpty())
        return fail(problem);
    if (stop) {
        // Asked to stop while the file was written: the owner no longer wants it.
        QFile::remove(torrent);
        return fail({});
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
        return fail(hasher.problem());
    for (int piece = 0; piece < count; ++piece)
        metainfo.set_hash(lt::piece_index_t(piece), hasher.hashes()[static_cast<size_t>(piece)]);
    return true;
}

QString TorrentCreatorThread::save(const lt::create_torrent &metainfo) const
{
    lt::entry content = metainfo.generate();
    if (!seedAddresses.isEmpty()) {
        // The web seeds name the info-hash, so they can only be added once the info
        // dictionary is final; they lie outside that dictionary and leave the hash alone.
        std::vector<char> info;
        lt::bencode(std::back_inserter(info), content["info"]);
        const lt::sha1_hash infoHash = lt::hasher(info.data(), static_cast<int>(info.size())).final();
        for (const QString &url : webSeedUrls(seedAddresses, hashToText(infoHash)))
            addUrlSeed(content, url.toStdString());
    }
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), content);
    QString why;
    if (TorrentFolder::writeReplacing(torrent, QByteArrayView(encoded.data(), qsizetype(encoded.size())), std::nullopt,
                                      &why))
        return {};
    return QStringLiteral("Can't write %1: %2").arg(torrent, why);
}
