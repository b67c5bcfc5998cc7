#include "publish/PublicationCatalogue.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "publish/CatalogueStateFile.h"
#include "publish/DirectoryWatcher.h"
#include "publish/FileTreeModel.h"
#include "publish/OrderedPreparer.h"
#include "publish/PublishLinks.h"
#include "publish/TorrentCreatorThread.h"
#include "util/FileHelpers.h"
#include "util/InfoHash.h"
#include "util/ProgramFolder.h"
#include "util/Qt4StringHash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <libtorrent/torrent_info.hpp>

#include <utility>

namespace {

constexpr int kLoadDelayMs = 400;
constexpr int kFirstCreationDelayMs = 500;
constexpr int kReannounceIntervalMs = 3000;
constexpr int kReannounceBatch = 5;
// A load lets the window handle its events after every this many re-seeded files, and
// at least this often.
constexpr int kEventsEvery = 5;
// No .torrent of ours comes near this; a larger file is not one.
constexpr qint64 kTorrentReadLimit = 64 * 1024 * 1024;
constexpr int kEventsAfterMs = 20;
// How long a load waits at a time for the engine to report joined files, and in all
// without any report before it stops waiting.
constexpr int kJoinWaitMs = 10;
constexpr int kJoinPatienceMs = 30000;
// A load hands the files it has read to the engine this many at a time, and its reading
// thread runs at most this many files ahead (each read .torrent waits in memory).
constexpr int kLoadSlice = 64;
constexpr int kReadAhead = 512;

const char *const kDirPathProperty = "DirPath";

QString publicedText()
{
    return QCoreApplication::translate("FileManagerDialog", "Publiced");
}

QString failedText()
{
    return QCoreApplication::translate("FileManagerDialog", "Public failed!");
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The tree's root for a directory text: absolute, with "/" and without a trailing separator,
// so that the sub-directories and files a scan lists (absolute, clean paths) find their
// parents. A directory given as "/films/" would otherwise get no rows at all, and with no
// rows nothing of it would be recorded in model.state.
QString treeRootFor(const QString &dir)
{
    const QString clean = QDir::cleanPath(QDir(QDir::fromNativeSeparators(dir)).absolutePath());
    return clean == QLatin1String("/") ? QString() : clean;
}

} // namespace

struct PublicationCatalogue::Scan
{
    FileTreeModel *model = nullptr;
    QStringList mediaFiles;
};

struct PublicationCatalogue::LoadedFile
{
    QString key;
    QString mediaPath;
    // Filled in by the reading thread.
    QString torrentPath;
    qint64 size = 0;
    std::optional<TorrentFile> torrent;
    // Why there is no torrent, for the log.
    QString problem;
};

PublicationCatalogue::PublicationCatalogue(TorrentManager &engine, ApplicationSettings &settings,
                                           QObject *parent)
    : QObject(parent)
    , engine(engine)
    , settings(settings)
    , directories(new ItemModel({QObject::tr("Directory")}, this))
    , empty(new FileTreeModel(this))
    , shown(empty)
{
    const int settleSeconds = settings.autoPublishSeconds();
    if (settleSeconds > 0) {
        watcher = new DirectoryWatcher(settleSeconds, this);
        connect(watcher, &DirectoryWatcher::directoryChanged, this, &PublicationCatalogue::directoryChanged);
    }
    // Late enough for the owner to have connected dirListLoaded and torrentPubliced.
    QTimer::singleShot(kLoadDelayMs, this, &PublicationCatalogue::loadState);
}

PublicationCatalogue::~PublicationCatalogue()
{
    if (worker) {
        // The worker checks the flag between pieces, so even a huge file ends at once.
        worker->requestStop();
        worker->wait();
        qDebug().noquote() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
        QFile::remove(worker->torrentPath());
        delete worker;
        worker = nullptr;
    }
    // Saves asked for before a first load that never came (an exit right after a forwarded
    // publish) would otherwise be lost with what they were to record.
    if (!loaded && !loading && !deferredRequests.isEmpty())
        saveWithoutLoad();
    for (auto &[key, model] : models)
        delete model;
    models.clear();
}

QString PublicationCatalogue::dirKey(const QString &dir)
{
    return dir.toLower();
}

QString PublicationCatalogue::torrentsDirPath()
{
    return programFolder() + QStringLiteral("/torrents");
}

QString PublicationCatalogue::torrentFilePath(const QString &key, const QString &mediaPath)
{
    return QStringLiteral("%1/%2%3.%4")
        .arg(torrentsDirPath())
        .arg(qt4StringHash(key))
        .arg(fileNamePart(mediaPath), QStringLiteral("torrent"));
}

lt::sha1_hash PublicationCatalogue::torrentFileHash(const QString &torrentPath)
{
    const std::optional<TorrentFile> file = readTorrentFile(torrentPath);
    return file ? file->info->info_hashes().v1 : lt::sha1_hash();
}

std::optional<PublicationCatalogue::TorrentFile> PublicationCatalogue::readTorrentFile(const QString &torrentPath)
{
    QString problem;
    std::optional<TorrentFile> file = readTorrentFile(torrentPath, problem);
    if (!file)
        qWarning().noquote() << Q_FUNC_INFO << problem;
    return file;
}

std::optional<PublicationCatalogue::TorrentFile> PublicationCatalogue::readTorrentFile(const QString &torrentPath,
                                                                                       QString &problem)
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
    return TorrentFile{std::move(info), std::move(file->data), file->modified};
}

bool PublicationCatalogue::deferredWhileLoading(std::function<void()> request, bool isSave)
{
    if (!loading && (loaded || !isSave))
        return false;
    deferredRequests.append(std::move(request));
    return true;
}

void PublicationCatalogue::runDeferredRequests()
{
    // A request may itself be deferred again only while loading, which is over here.
    while (!loading && !deferredRequests.isEmpty())
        deferredRequests.takeFirst()();
}

PublicationCatalogue::Scan PublicationCatalogue::scanDirectory(const QString &dir) const
{
    const QStringList subDirs = subDirectories(dir);
    Scan scan;
    scan.model = newDirectoryModel(dir);
    scan.model->addDirectories(subDirs);

    const QStringList extensions = settings.movieExts();
    const QStringList candidates = filesInDirectories(QStringList{dir} + subDirs);
    for (const QString &file : candidates) {
        if (extensions.contains(fileSuffix(fileNamePart(file)).toLower()))
            scan.mediaFiles.append(file);
    }
    scan.model->addMediaFiles(scan.mediaFiles);
    return scan;
}

FileTreeModel *PublicationCatalogue::newDirectoryModel(const QString &dir) const
{
    auto *model = new FileTreeModel;
    model->setProperty(kDirPathProperty, dir);
    model->setRootPath(treeRootFor(dir));
    return model;
}

void PublicationCatalogue::publicDir(const QString &dir)
{
    if (deferredWhileLoading([this, dir] { publicDir(dir); }))
        return;
    const QString key = dirKey(dir);
    if (models.count(key)) {
        qWarning().noquote() << Q_FUNC_INFO << "key was in list: " + quoted(key);
        return;
    }
    const Scan scan = scanDirectory(dir);
    // An explicit publish queues every file, even one whose .torrent exists already.
    for (const QString &file : scan.mediaFiles)
        queue.append({key, file});
    directories->appendRow({key});
    models[key] = scan.model;
    show(scan.model);
    if (watcher)
        watcher->watch(key, dir, settings.movieExts());
    saveState();
    if (!worker && !queue.isEmpty())
        takeFirstAndCreate();
}

void PublicationCatalogue::updateDir(const QString &dir)
{
    if (deferredWhileLoading([this, dir] { updateDir(dir); }))
        return;
    const QString key = dirKey(dir);
    if (!models.count(key)) {
        qWarning().noquote() << Q_FUNC_INFO << "key was not in list: " + quoted(key);
        return;
    }
    rescan(key, dir, {}, true);
}

void PublicationCatalogue::rescan(const QString &key, const QString &dir, const QSet<QString> &held,
                                  bool showAfter)
{
    FileTreeModel *old = models[key];
    const bool wasShown = shown == old;
    if (showAfter || wasShown)
        show(empty);
    const Scan scan = scanDirectory(dir);

    // Files waiting in the queue are not queued a second time.
    QSet<QString> waiting;
    for (const auto &[queuedKey, path] : std::as_const(queue)) {
        if (queuedKey == key)
            waiting.insert(path);
    }
    // The file being hashed is left to threadFinished, which finds its row in the new model.
    const QString beingCreated = worker && worker->dirKey() == key ? worker->mediaPath() : QString();

    for (const QString &file : scan.mediaFiles) {
        if (file == beingCreated)
            continue;
        const QString torrentPath = torrentFilePath(key, file);
        const lt::sha1_hash hash = torrentFileHash(torrentPath);
        if (isValidHash(hash)) {
            markPubliced(scan.model, file, torrentPath, hash);
            // A file that comes back after it vanished, or whose .torrent was made in a run
            // that did not list it, is not seeded yet: "Publiced" must mean served.
            if (!engine.findTorrent(hash).is_valid())
                seed(hash, torrentPath, file);
        } else if (!waiting.contains(file) && !held.contains(file)) {
            qDebug().noquote() << Q_FUNC_INFO << file;
            queue.append({key, file});
        }
    }

    models[key] = scan.model;
    old->deleteLater();
    saveState();
    if (!worker && !queue.isEmpty())
        takeFirstAndCreate();
    if (showAfter)
        showDir(dir);
    else if (wasShown)
        show(scan.model);
}

void PublicationCatalogue::directoryChanged(const QString &key)
{
    if (deferredWhileLoading([this, key] { directoryChanged(key); }))
        return;
    const auto entry = models.find(key);
    if (entry == models.end())
        return;
    const QString dir = entry->second->property(kDirPathProperty).toString();
    // A file still being copied in keeps its "Public..." row and is queued when it has
    // settled and the watcher reports the directory again.
    rescan(key, dir, watcher ? watcher->unsettledFiles(key) : QSet<QString>(), false);
}

void PublicationCatalogue::removeDir(const QString &dir)
{
    if (deferredWhileLoading([this, dir] { removeDir(dir); }))
        return;
    const QString key = dirKey(dir);
    const auto entry = models.find(key);
    if (entry == models.end())
        return;
    // Whichever directory the file being hashed belongs to.
    if (worker)
        worker->requestStop();

    FileTreeModel *model = entry->second;
    QList<lt::sha1_hash> hashes;
    for (const QString &file : model->mediaFiles()) {
        const lt::sha1_hash hash = torrentFileHash(torrentFilePath(key, file));
        if (isValidHash(hash))
            hashes.append(hash);
    }
    for (const lt::sha1_hash &hash : std::as_const(hashes))
        engine.remove(hash, 0);

    show(empty);
    models.erase(entry);
    for (int row = 0; row < directories->rowCount(); ++row) {
        if (directories->value(row, 0).toString() == key) {
            directories->removeRow(row);
            break;
        }
    }
    queue.removeIf([&key](const QPair<QString, QString> &waiting) { return waiting.first == key; });
    if (watcher)
        watcher->unwatch(key);
    model->deleteLater();
    emit dirRemoved(dir);
}

bool PublicationCatalogue::containsDir(const QString &dir) const
{
    return models.count(dirKey(dir)) > 0;
}

void PublicationCatalogue::showDir(const QString &dir)
{
    const auto entry = models.find(dirKey(dir));
    if (entry != models.end() && entry->second != shown)
        show(entry->second);
}

void PublicationCatalogue::show(FileTreeModel *model)
{
    shown = model;
    emit showModel(model);
}

int PublicationCatalogue::dirCount() const
{
    return int(models.size());
}

int PublicationCatalogue::fileCount() const
{
    int count = 0;
    for (const auto &[key, model] : models)
        count += int(model->mediaFiles().size());
    return count;
}

int PublicationCatalogue::publicedFileCount() const
{
    int count = 0;
    for (const auto &[key, model] : models)
        count += model->publicedCount();
    return count;
}

int PublicationCatalogue::waitingFileCount() const
{
    return int(queue.size()) + (worker ? 1 : 0);
}

QList<FileTreeModel *> PublicationCatalogue::dirModels(const QString &dir) const
{
    QList<FileTreeModel *> result;
    if (!dir.isEmpty()) {
        const auto entry = models.find(dirKey(dir));
        if (entry != models.end())
            result.append(entry->second);
        return result;
    }
    for (const auto &[key, model] : models)
        result.append(model);
    return result;
}

ItemModel *PublicationCatalogue::directoryList() const
{
    return directories;
}

FileTreeModel *PublicationCatalogue::emptyModel() const
{
    return empty;
}

FileTreeModel *PublicationCatalogue::shownModel() const
{
    return shown;
}

void PublicationCatalogue::trackersChanged(const QStringList &list)
{
    qDebug().noquote() << Q_FUNC_INFO << list;
    trackers = list;
}

QString PublicationCatalogue::stateFilePath() const
{
    return QStringLiteral("%1/%2").arg(settings.metadataDir(), QStringLiteral("model.state"));
}

QList<CatalogueStateFile::Record> PublicationCatalogue::records() const
{
    QList<CatalogueStateFile::Record> records;
    for (int row = 0; row < directories->rowCount(); ++row) {
        const QString key = directories->value(row, 0).toString();
        const auto entry = models.find(key);
        if (entry == models.end())
            continue;
        const FileTreeModel *model = entry->second;
        records.append({key, model->property(kDirPathProperty).toString(), model->directories(),
                        model->mediaFiles()});
    }
    return records;
}

void PublicationCatalogue::saveState()
{
    if (deferredWhileLoading([this] { saveState(); }, true))
        return;
    show(empty);
    QDir().mkpath(settings.metadataDir());
    // A failed write says why in the log and keeps the previous file.
    CatalogueStateFile(stateFilePath()).write(records());
}

void PublicationCatalogue::saveWithoutLoad()
{
    const CatalogueStateFile file(stateFilePath());
    const CatalogueStateFile::Contents stored = file.read();
    if (stored.status == CatalogueStateFile::Status::Damaged)
        qWarning().noquote() << Q_FUNC_INFO << file.path() + QStringLiteral(": ") + stored.damage;
    // In the order a load followed by a save would give: the directories published in this
    // run first, then the stored ones that were not published again.
    QList<CatalogueStateFile::Record> merged = records();
    QSet<QString> keys;
    for (const CatalogueStateFile::Record &record : std::as_const(merged))
        keys.insert(record.key);
    for (const CatalogueStateFile::Record &record : stored.records) {
        if (!keys.contains(record.key))
            merged.append(record);
    }
    QDir().mkpath(settings.metadataDir());
    file.write(merged);
}

void PublicationCatalogue::loadState()
{
    // Once per run: a second load would seed and queue everything again.
    if (loading || loaded)
        return;
    loading = true;
    // No worker runs before the load: whatever unfinished .torrent is there was left by a
    // run that ended while writing one.
    TorrentCreatorThread::removeUnfinishedFiles(torrentsDirPath());
    const CatalogueStateFile file(stateFilePath());
    const CatalogueStateFile::Contents contents = file.read();
    if (contents.status == CatalogueStateFile::Status::Missing) {
        qWarning().noquote() << Q_FUNC_INFO << "Can't open: " + file.path();
    } else {
        if (contents.status == CatalogueStateFile::Status::Damaged)
            qWarning().noquote() << Q_FUNC_INFO << file.path() + QStringLiteral(": ") + contents.damage;
        show(empty);
        // The engine takes the files without waiting for each to join its session (at
        // thousands of files the waits were most of the load); they are announced as they
        // join, and the window handles its events meanwhile.
        sinceEvents.start();
        announcedSinceEvents = 0;
        announcedInLoad = 0;
        QStringList dirPaths;
        loadRecords(contents.records, dirPaths);
        // The rest joins now.
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (!joining.empty() && sinceProgress.elapsed() < kJoinPatienceMs) {
            if (announceJoined(std::chrono::milliseconds(kJoinWaitMs)) > 0)
                sinceProgress.restart();
        }
        if (!joining.empty()) {
            qWarning().noquote() << Q_FUNC_INFO << QStringLiteral("%1 files did not join the engine").arg(joining.size());
            joining.clear();
        }
        if (!models.empty())
            show(models.begin()->second);
        if (!dirPaths.isEmpty())
            emit dirListLoaded(dirPaths);
        qDebug().noquote() << Q_FUNC_INFO << dirPaths;
        if (!queue.isEmpty())
            QTimer::singleShot(kFirstCreationDelayMs, this, &PublicationCatalogue::takeFirstAndCreate);
        if (!reannounce.isEmpty())
            QTimer::singleShot(kReannounceIntervalMs, this, &PublicationCatalogue::forceReannounce);
    }
    loading = false;
    loaded = true;
    runDeferredRequests();
}

void PublicationCatalogue::loadRecords(const QList<CatalogueStateFile::Record> &records, QStringList &dirPaths)
{
    QList<const CatalogueStateFile::Record *> taken;
    QSet<QString> keys;
    std::vector<LoadedFile> files;
    for (const CatalogueStateFile::Record &record : records) {
        // Published before the load ran, or listed twice in a damaged file.
        if (models.count(record.key) || keys.contains(record.key)) {
            qWarning().noquote() << Q_FUNC_INFO << "key was in list: " + quoted(record.key);
            continue;
        }
        keys.insert(record.key);
        taken.append(&record);
        for (const QString &file : record.mediaFiles)
            files.push_back({record.key, file, {}, 0, std::nullopt, {}});
    }
    // Reading and parsing thousands of .torrent files was a large part of what a load did
    // here; another thread does it ahead of this one, which feeds the engine and lets the
    // window run (and reads a file itself when that thread has not got to it yet).
    // Declared after files: it stops before they go.
    OrderedPreparer reader(int(files.size()), kReadAhead, [&files](int index) {
        LoadedFile &file = files[std::size_t(index)];
        file.torrentPath = torrentFilePath(file.key, file.mediaPath);
        file.size = QFileInfo(file.mediaPath).size();
        file.torrent = readTorrentFile(file.torrentPath, file.problem);
    });
    int next = 0;
    for (const CatalogueStateFile::Record *record : std::as_const(taken)) {
        directories->appendRow({record->key});
        FileTreeModel *model = newDirectoryModel(record->dirPath);
        model->addDirectories(record->directories);
        models[record->key] = model;
        const int end = next + int(record->mediaFiles.size());
        while (next < end) {
            const int sliceEnd = std::min(end, next + kLoadSlice);
            for (int index = next; index < sliceEnd; ++index)
                reader.take(index);
            takeLoadedFiles(model, files, next, sliceEnd);
            next = sliceEnd;
            announceJoined(std::chrono::milliseconds(0));
        }
        dirPaths.append(record->dirPath);
        if (watcher)
            watcher->watch(record->key, record->dirPath, settings.movieExts());
    }
}

void PublicationCatalogue::takeLoadedFiles(FileTreeModel *model, std::vector<LoadedFile> &files, int from, int to)
{
    // The rows go in already filled: no row is announced to the views as "Public..." and
    // changed a moment later.
    QList<FileTreeModel::MediaRow> rows;
    rows.reserve(to - from);
    for (int index = from; index < to; ++index) {
        const LoadedFile &file = files[std::size_t(index)];
        const lt::sha1_hash hash = file.torrent ? file.torrent->info->info_hashes().v1 : lt::sha1_hash();
        if (isValidHash(hash))
            rows.append({file.mediaPath, file.size, publicedText(), file.torrent->modified, hashToText(hash)});
        else
            rows.append({file.mediaPath, file.size, FileTreeModel::tr("Public..."), QString(), QString()});
    }
    model->addMediaRows(rows);
    for (int index = from; index < to; ++index) {
        LoadedFile file = std::move(files[std::size_t(index)]);
        const lt::sha1_hash hash = file.torrent ? file.torrent->info->info_hashes().v1 : lt::sha1_hash();
        if (!isValidHash(hash)) {
            // Logged here rather than by the reading thread: the log keeps the load's order.
            if (!file.problem.isEmpty())
                qWarning().noquote() << Q_FUNC_INFO << file.problem;
            queue.append({file.key, file.mediaPath});
            continue;
        }
        reannounce.append(hash);
        if (engine.addLater(std::move(file.torrent->info), file.mediaPath, file.torrent->data))
            joining[hash].append({file.torrentPath, file.mediaPath});
    }
}

int PublicationCatalogue::announceJoined(std::chrono::milliseconds wait)
{
    int announced = 0;
    for (const auto &[hash, seeded] : engine.takeJoinedSeeds(wait)) {
        const auto entry = joining.find(hash);
        if (entry == joining.end())
            continue;
        const QList<QPair<QString, QString>> files = std::move(entry->second);
        joining.erase(entry);
        if (!seeded)
            continue;
        for (const auto &[torrentPath, mediaPath] : files) {
            emit torrentPubliced(hashToText(hash), torrentPath, mediaPath);
            ++announced;
            ++announcedInLoad;
            ++announcedSinceEvents;
            letEventsRun();
        }
    }
    letEventsRun();
    return announced;
}

void PublicationCatalogue::letEventsRun()
{
    // Not before the first file is served: what the window does first may concern it.
    if (announcedInLoad == 0)
        return;
    if (announcedSinceEvents < kEventsEvery && sinceEvents.elapsed() < kEventsAfterMs)
        return;
    QCoreApplication::processEvents();
    announcedSinceEvents = 0;
    sinceEvents.restart();
}

void PublicationCatalogue::forceReannounce()
{
    qDebug().noquote() << Q_FUNC_INFO;
    int announced = 0;
    while (!reannounce.isEmpty() && announced < kReannounceBatch) {
        const lt::torrent_handle handle = engine.findTorrent(reannounce.takeFirst());
        if (!handle.is_valid())
            continue;
        // Every torrent announced once when it started, moments ago; the tracker's minimum
        // interval must not push this announce back by half a minute.
        handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
        ++announced;
    }
    if (!reannounce.isEmpty())
        QTimer::singleShot(kReannounceIntervalMs, this, &PublicationCatalogue::forceReannounce);
}

bool PublicationCatalogue::seed(const lt::sha1_hash &hash, const QString &torrentPath,
                                const QString &mediaPath)
{
    if (!engine.add(torrentPath, mediaPath).is_valid())
        return false;
    emit torrentPubliced(hashToText(hash), torrentPath, mediaPath);
    return true;
}

void PublicationCatalogue::markPubliced(FileTreeModel *model, const QString &mediaPath,
                                        const QString &torrentPath, const lt::sha1_hash &hash)
{
    // A path without a row has no index to write to: it is still seeded, only not shown.
    const QModelIndex name = model->indexOfFile(mediaPath);
    if (!name.isValid())
        return;
    const int row = name.row();
    const QModelIndex parent = name.parent();
    model->setData(model->index(row, FileTreeModel::StateColumn, parent), publicedText());
    model->setData(model->index(row, FileTreeModel::TimeColumn, parent), QFileInfo(torrentPath).lastModified());
    model->setData(model->index(row, FileTreeModel::HashColumn, parent), hashToText(hash));
}

void PublicationCatalogue::startCreate()
{
    if (!queue.isEmpty() && !worker)
        takeFirstAndCreate();
}

void PublicationCatalogue::takeFirstAndCreate()
{
    if (queue.isEmpty() || worker)
        return;
    const auto [key, mediaPath] = queue.takeFirst();
    QDir().mkpath(torrentsDirPath());
    const QString torrentPath = torrentFilePath(key, mediaPath);

    worker = new TorrentCreatorThread(this);
    worker->setDirKey(key);
    connect(worker, &QThread::finished, this, &PublicationCatalogue::threadFinished);
    TorrentCreatorThread *creator = worker;
    // Queued from the worker's thread; a report that arrives after the worker was replaced
    // is dropped (the pointer is only compared, never followed).
    connect(worker, &TorrentCreatorThread::updateProgress, this,
            [this, creator](int percent) { creationProgress(creator, percent); });
    // Clients given the .torrent can then fetch the file from this server even with no peer.
    if (settings.webSeedInTorrents())
        worker->setWebSeedAddress(serverAddress(settings));
    worker->startCreation(mediaPath, QDir::toNativeSeparators(torrentPath), trackers, {}, settings.comment(),
                          false, settings.pieceSize() * 1024);
}

void PublicationCatalogue::creationProgress(TorrentCreatorThread *creator, int percent)
{
    if (creator != worker)
        return;
    const auto entry = models.find(worker->dirKey());
    if (entry == models.end())
        return;
    FileTreeModel *model = entry->second;
    const QModelIndex name = model->indexOfFile(worker->mediaPath());
    if (!name.isValid())
        return;
    model->setData(model->index(name.row(), FileTreeModel::StateColumn, name.parent()),
                   FileTreeModel::tr("Public...") + QStringLiteral(" %1%").arg(percent));
}

void PublicationCatalogue::threadFinished()
{
    auto *finished = qobject_cast<TorrentCreatorThread *>(sender());
    if (!finished || finished != worker)
        return;
    const QString key = finished->dirKey();
    const QString torrentPath = finished->torrentPath();
    const QString mediaPath = finished->mediaPath();

    lt::sha1_hash hash;
    if (finished->succeeded()) {
        hash = torrentFileHash(torrentPath);
        // A file deleted while it was hashed (still readable through the open descriptor)
        // cannot be seeded: it fails like any other creation.
        if (isValidHash(hash) && !seed(hash, torrentPath, mediaPath))
            hash = lt::sha1_hash();
    } else {
        qWarning().noquote() << Q_FUNC_INFO << "Create torrent failed!";
    }

    const auto entry = models.find(key);
    if (entry != models.end()) {
        FileTreeModel *model = entry->second;
        const QModelIndex name = model->indexOfFile(mediaPath);
        if (!name.isValid())
            QFile::remove(torrentPath);
        else if (finished->succeeded() && isValidHash(hash))
            markPubliced(model, mediaPath, torrentPath, hash);
        else
            model->setData(model->index(name.row(), FileTreeModel::StateColumn, name.parent()), failedText());
        // A file that changed while it was hashed is hashed again as it is now. One still
        // changing is left to the watcher, which reports it once it is still; so is every
        // file when nothing watches (the operator's update then queues it).
        if (name.isValid() && finished->changedWhileHashed() && watcher
            && !watcher->unsettledFiles(key).contains(mediaPath)) {
            queue.append({key, mediaPath});
        }
    }

    finished->deleteLater();
    worker = nullptr;
    if (!queue.isEmpty())
        takeFirstAndCreate();
}
