#include "publish/CatalogueLoader.h"

#include "engine/TorrentManager.h"
#include "publish/CreationQueue.h"
#include "publish/FileTreeModel.h"
#include "publish/HashCheckQueue.h"
#include "publish/ListedFiles.h"
#include "publish/MediaFileCheck.h"
#include "publish/OrderedPreparer.h"
#include "publish/PublishLog.h"
#include "util/InfoHash.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>

#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <utility>

namespace {

// A turn hands this many files to the engine, and the reading thread runs at most this many
// files ahead (each read .torrent waits in memory).
constexpr int kLoadSlice = 64;
constexpr int kReadAhead = 512;
// Once every file is handed over: how often a turn looks for the files that joined, and how
// long the load waits without any joining before it stops waiting.
constexpr int kJoinPollMs = 5;
constexpr int kJoinPatienceMs = 30000;
// A turn announces joined files until it has run this long; the rest wait for the next.
constexpr qint64 kTurnNs = 3'000'000;

} // namespace

struct CatalogueLoader::LoadedFile
{
    QString key;
    QString mediaPath;
    // The public directory's root, for the look at the file.
    QString root;
    // The entry of the file's first listing in the load; -1 for that entry itself.
    int first = -1;
    // For the first listing: the keys of the later directories that list the file too.
    QStringList otherKeys;
    // Filled in by the reading thread, for the first listing only.
    MediaFileCheck look;
    MediaFileCheck::Verdict verdict = MediaFileCheck::Verdict::Unchanged;
    QString torrentKey;
    QString torrentPath;
    lt::sha1_hash hash;
    std::optional<TorrentFolder::Torrent> torrent;
    // Why there is no torrent, for the log.
    TorrentFolder::Problem problem;
};

CatalogueLoader::CatalogueLoader(QList<Directory> loaded, TorrentManager &engine, ListedFiles &published,
                                 CreationQueue &queue, HashCheckQueue &checks, QObject *parent)
    : QObject(parent)
    , directories(std::move(loaded))
    , engine(engine)
    , published(published)
    , queue(queue)
    , checks(checks)
{
    turns.setSingleShot(true);
    connect(&turns, &QTimer::timeout, this, &CatalogueLoader::turn);
}

void CatalogueLoader::prepareFiles()
{
    QHash<QString, int> firstListing;
    for (const Directory &directory : std::as_const(directories)) {
        const QString root = directory.model->rootPath();
        for (const QString &path : directory.record.mediaFiles) {
            LoadedFile file;
            file.key = directory.record.key;
            file.mediaPath = path;
            file.root = root;
            const auto earlier = firstListing.constFind(path);
            if (earlier != firstListing.constEnd()) {
                file.first = earlier.value();
                files[std::size_t(file.first)].otherKeys.append(file.key);
            } else {
                firstListing.insert(path, int(files.size()));
            }
            files.push_back(std::move(file));
        }
        directoryEnds.push_back(int(files.size()));
    }
    // Reading and parsing thousands of .torrent files was a large part of a load; another
    // thread does it ahead of this one (which reads a file itself when that thread has not
    // got to it yet).
    reader = std::make_unique<OrderedPreparer>(int(files.size()), kReadAhead, [this](int index) {
        LoadedFile &file = files[std::size_t(index)];
        if (file.first >= 0)
            return;
        file.look = MediaFileCheck::look(file.mediaPath, file.root);
        if (file.look.found() == MediaFileCheck::Found::Refused)
            return;
        // The directory that made the .torrent may come later in the load than another
        // that lists the file.
        for (const QString &key : QStringList{file.key} + file.otherKeys) {
            TorrentFolder::Problem problem;
            file.torrentPath = TorrentFolder::torrentFilePath(key, file.mediaPath);
            file.torrent = TorrentFolder::read(file.torrentPath, problem);
            if (file.torrent) {
                file.torrentKey = key;
                file.hash = file.torrent->hash();
                if (file.look.found() == MediaFileCheck::Found::PlainFile)
                    file.verdict = file.look.against(*file.torrent->info, file.torrent->modified);
                return;
            }
            if (file.problem.text.isEmpty())
                file.problem = problem;
        }
    });
}

QStringList CatalogueLoader::readInPart() const
{
    QStringList paths;
    for (const Directory &directory : directories) {
        if (!directory.readWhole)
            paths.append(directory.record.dirPath);
    }
    return paths;
}

CatalogueLoader::~CatalogueLoader() = default;

void CatalogueLoader::start()
{
    turns.start(0);
}

void CatalogueLoader::listNow()
{
    if (!reader && !listedAll)
        prepareFiles();
    while (!listedAll)
        listSlice();
}

void CatalogueLoader::turn()
{
    // A turn of its own: at thousands of files it takes a few milliseconds.
    if (!reader && !listedAll) {
        prepareFiles();
        turns.start(0);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    if (!listedAll)
        listSlice();
    announceJoined(clock);
    if (listedAll && announcing.empty()) {
        if (joining.empty()) {
            emit finished();
            return;
        }
        if (sinceJoined.elapsed() >= kJoinPatienceMs) {
            qCWarning(zrimPublish).noquote()
                << Q_FUNC_INFO << QStringLiteral("%1 files did not join the engine").arg(joining.size());
            joining.clear();
            emit finished();
            return;
        }
    }
    turns.start(listedAll && announcing.empty() ? kJoinPollMs : 0);
}

void CatalogueLoader::listSlice()
{
    passListedDirectories();
    if (listedAll)
        return;
    const int end = std::min(directoryEnds[std::size_t(nextDirectory)], nextFile + kLoadSlice);
    for (int index = nextFile; index < end; ++index)
        reader->take(index);
    const int from = nextFile;
    nextFile = end;
    takeFiles(directories[nextDirectory].model, from, end);
    passListedDirectories();
}

void CatalogueLoader::passListedDirectories()
{
    while (nextDirectory < directories.size() && nextFile == directoryEnds[std::size_t(nextDirectory)]) {
        const CatalogueStateFile::Record &record = directories[nextDirectory++].record;
        emit directoryListed(record.key, record.dirPath);
    }
    if (nextDirectory < directories.size() || listedAll)
        return;
    listedAll = true;
    reader.reset();
    files = {};
    sinceJoined.start();
    emit listed();
}

CatalogueLoader::LoadedFile &CatalogueLoader::origin(LoadedFile &file)
{
    return file.first < 0 ? file : files[std::size_t(file.first)];
}

void CatalogueLoader::takeFiles(FileTreeModel *model, int from, int to)
{
    // The rows go in already filled: no row is announced to the views as "Public..." and
    // changed a moment later. A file published or queued already (by another directory
    // that lists it) shows what it is there. Whatever is no plain file gets no row.
    QList<FileTreeModel::MediaRow> rows;
    rows.reserve(to - from);
    const QString publicedText = QCoreApplication::translate("FileManagerDialog", "Publiced");
    for (int index = from; index < to; ++index) {
        LoadedFile &file = files[std::size_t(index)];
        const LoadedFile &read = origin(file);
        if (read.look.found() == MediaFileCheck::Found::Refused)
            continue;
        const qint64 size = read.look.found() == MediaFileCheck::Found::PlainFile ? read.look.identity().size : 0;
        if (const std::optional<ListedFiles::Publication> publication = published.publicationOf(file.mediaPath))
            rows.append({file.mediaPath, size, publicedText, publication->time, hashToText(publication->hash)});
        else if (isValidHash(read.hash) && read.verdict == MediaFileCheck::Verdict::Unchanged
                 && !queue.contains(file.mediaPath) && !checks.contains(file.mediaPath))
            rows.append({file.mediaPath, size, publicedText, read.torrent->modified, hashToText(read.hash)});
        else
            rows.append({file.mediaPath, size, FileTreeModel::tr("Public..."), QString(), QString()});
    }
    model->addMediaRows(rows);
    for (int index = from; index < to; ++index)
        settle(model, files[std::size_t(index)]);
}

void CatalogueLoader::settle(FileTreeModel *model, LoadedFile &file)
{
    LoadedFile &read = origin(file);
    // Logged here rather than by the reading thread: the log keeps the load's order.
    if (read.look.found() == MediaFileCheck::Found::Refused) {
        if (file.first < 0) {
            qCWarning(zrimPublish).noquote() << Q_FUNC_INFO
                                             << QStringLiteral("%1 is left out, as a scan would leave it out: %2")
                                                    .arg(file.mediaPath, read.look.problem());
        }
        return;
    }
    // A path that got no row is not listed; it is still published or queued.
    if (model->indexOfFile(file.mediaPath).isValid())
        published.list(file.mediaPath, file.key);
    // Published by an earlier listing, or waiting for a creation or a check already.
    if (published.publicationOf(file.mediaPath) || queue.contains(file.mediaPath) || checks.contains(file.mediaPath))
        return;
    if (!isValidHash(read.hash)) {
        if (file.first < 0 && !file.problem.text.isEmpty())
            TorrentFolder::log(Q_FUNC_INFO, file.problem);
        queue.enqueue(file.key, file.mediaPath);
        return;
    }
    if (republish(file, read))
        return;
    published.publish(file.mediaPath, {read.hash, read.torrentKey, read.torrent->modified});
    // A file without a row handed over by its first listing already.
    if (!read.torrent->info)
        return;
    reseededHashes.append(read.hash);
    if (engine.addLater(std::move(read.torrent->info), file.mediaPath))
        joining[read.hash].append({read.hash, read.torrentPath, file.mediaPath, read.look.identity()});
    read.torrent->data.clear();
}

bool CatalogueLoader::republish(const LoadedFile &file, const LoadedFile &read)
{
    const QString said = read.look.describe(file.mediaPath, *read.torrent->info, read.verdict);
    switch (read.verdict) {
    case MediaFileCheck::Verdict::Unchanged:
        return false;
    case MediaFileCheck::Verdict::Resized:
        // Its old .torrent is neither seeded nor served: it describes another file.
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << said;
        queue.enqueue(file.key, file.mediaPath);
        return true;
    case MediaFileCheck::Verdict::Modified:
        // Not handed to the engine yet either: its resume data may hold pieces verified
        // against the file as it was.
        qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << said;
        checks.enqueue({file.mediaPath, read.torrentPath, read.hash, read.torrentKey, read.torrent->modified});
        return true;
    }
    return false;
}

void CatalogueLoader::announceJoined(const QElapsedTimer &turn)
{
    for (const auto &[hash, seeded] : engine.takeJoinedSeeds(std::chrono::milliseconds(0))) {
        const auto entry = joining.find(hash);
        if (entry == joining.end())
            continue;
        QList<Joined> joined = std::move(entry->second);
        joining.erase(entry);
        sinceJoined.restart();
        if (!seeded)
            continue;
        for (Joined &file : joined)
            announcing.push_back(std::move(file));
    }
    // Hundreds join at once; announcing them all in one turn kept the window waiting.
    while (!announcing.empty() && turn.nsecsElapsed() < kTurnNs) {
        const Joined file = std::move(announcing.front());
        announcing.pop_front();
        emit torrentJoined(hashToText(file.hash), file.torrentPath, file.mediaPath, file.identity);
    }
}
