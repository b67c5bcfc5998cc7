#include "publish/PublicationCatalogue.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "publish/CatalogueLoader.h"
#include "publish/CatalogueStateFile.h"
#include "publish/CreationQueue.h"
#include "publish/DirectoryScan.h"
#include "publish/DirectoryWatcher.h"
#include "publish/FileTreeModel.h"
#include "publish/MediaFileCheck.h"
#include "publish/PublishLog.h"
#include "publish/ReannounceQueue.h"
#include "publish/TorrentFolder.h"
#include "util/InfoHash.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr int kFirstCreationDelayMs = 500;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

PublicationCatalogue::PublicationCatalogue(TorrentManager &engine, ApplicationSettings &settings,
                                           QObject *parent)
    : QObject(parent)
    , engine(engine)
    , settings(settings)
    , directories(new ItemModel({QObject::tr("Directory")}, this))
    , empty(new FileTreeModel(this))
    , shown(empty)
    , queue(std::make_unique<CreationQueue>(settings))
    , publisher(engine, published, models)
    , reannounce(new ReannounceQueue(engine, this))
{
    connect(&publisher, &FilePublisher::torrentPubliced, this, &PublicationCatalogue::torrentPubliced);
    connect(queue.get(), &CreationQueue::queued, this, &PublicationCatalogue::fileQueued);
    connect(queue.get(), &CreationQueue::progress, this, &PublicationCatalogue::creationProgress);
    connect(queue.get(), &CreationQueue::created, this, &PublicationCatalogue::creationFinished);
    connect(&checks, &HashCheckQueue::checked, this, &PublicationCatalogue::checkFinished);
    connect(queue.get(), &CreationQueue::refused, this,
            [this](const QString &, const QString &mediaPath, const QString &reason) { fail(mediaPath, reason); });
    connect(queue.get(), &CreationQueue::madeWithOldWebSeeds, this, &PublicationCatalogue::webSeedsOutdated);
    const int settleSeconds = settings.autoPublishSeconds();
    if (settleSeconds > 0) {
        watcher = new DirectoryWatcher(settleSeconds, this);
        connect(watcher, &DirectoryWatcher::directoryChanged, this, &PublicationCatalogue::directoryChanged);
    }
}

PublicationCatalogue::~PublicationCatalogue()
{
    loader.reset();
    queue.reset();
    for (auto &[key, model] : models)
        delete model;
    models.clear();
}

QString PublicationCatalogue::dirKey(const QString &dir)
{
    return dir.toLower();
}

void PublicationCatalogue::publicDir(const QString &dir)
{
    completeLoad();
    const QString key = dirKey(dir);
    if (models.count(key)) {
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "key was in list: " + quoted(key);
        return;
    }
    const DirectoryScan scan = DirectoryScan::scan(dir, settings.movieExts());
    for (const QString &file : scan.model->mediaFiles())
        published.list(file, key);
    // Before the files are queued: a file refused at once is marked on its row.
    models[key] = scan.model;
    for (const QString &file : scan.mediaFiles) {
        // Published already through a directory that lists it too: the same publication.
        if (const std::optional<ListedFiles::Publication> publication = published.publicationOf(file)) {
            FilePublisher::markPubliced(*scan.model, scan.model->indexOfFile(file), *publication);
            continue;
        }
        // An explicit publish queues every other file, even one whose .torrent exists
        // already (not one waiting or being created already).
        queue->enqueue(key, file);
    }
    directories->appendRow({key});
    show(scan.model);
    if (watcher)
        watcher->watch(key, dir, settings.movieExts());
    saveState();
    queue->takeFirstAndCreate();
}

void PublicationCatalogue::updateDir(const QString &dir)
{
    completeLoad();
    const QString key = dirKey(dir);
    if (!models.count(key)) {
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "key was not in list: " + quoted(key);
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
    const DirectoryScan scan = DirectoryScan::scan(dir, settings.movieExts());
    published.relist(key, old->mediaFiles(), scan.model->mediaFiles());
    models[key] = scan.model;

    for (const QString &file : scan.mediaFiles) {
        // Left to its creation or check, which marks its row in the new model.
        if (queue->isCreating(file) || checks.contains(file))
            continue;
        if (const std::optional<ListedFiles::Publication> publication = published.publicationOf(file)) {
            FilePublisher::markPubliced(*scan.model, scan.model->indexOfFile(file), *publication);
            continue;
        }
        if (!takeEarlierTorrent(key, file, *scan.model) && !queue->contains(file) && !held.contains(file)) {
            qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << file;
            queue->enqueue(key, file);
        }
    }

    old->deleteLater();
    saveState();
    queue->takeFirstAndCreate();
    if (showAfter)
        showDir(dir);
    else if (wasShown)
        show(scan.model);
}

bool PublicationCatalogue::takeEarlierTorrent(const QString &key, const QString &mediaPath, FileTreeModel &model)
{
    const QString torrentPath = TorrentFolder::torrentFilePath(key, mediaPath);
    const std::optional<TorrentFolder::Torrent> torrent = TorrentFolder::read(torrentPath);
    if (!torrent)
        return false;
    const MediaFileCheck look = MediaFileCheck::look(mediaPath, model.rootPath());
    // Gone or replaced since the scan: the next rescan sees what it is.
    if (look.found() != MediaFileCheck::Found::PlainFile)
        return true;
    const ListedFiles::Publication publication{torrent->hash(), key, torrent->modified};
    const MediaFileCheck::Verdict verdict = look.against(*torrent->info, torrent->modified);
    switch (verdict) {
    case MediaFileCheck::Verdict::Resized:
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << look.describe(mediaPath, *torrent->info, verdict);
        return false;
    case MediaFileCheck::Verdict::Modified:
        qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << look.describe(mediaPath, *torrent->info, verdict);
        checks.enqueue({mediaPath, torrentPath, publication.hash, key, publication.time});
        return true;
    case MediaFileCheck::Verdict::Unchanged:
        break;
    }
    published.publish(mediaPath, publication);
    FilePublisher::markPubliced(model, model.indexOfFile(mediaPath), publication);
    // A file that comes back after it vanished, or whose .torrent was made in a run that
    // did not list it, is not seeded yet: "Publiced" must mean served.
    if (!engine.findTorrent(publication.hash).is_valid())
        publisher.seed(publication.hash, torrentPath, mediaPath, look.identity());
    return true;
}

void PublicationCatalogue::checkFinished(const HashCheckQueue::Outcome &outcome)
{
    const HashCheckQueue::Check &check = outcome.check;
    const QStringList keys = published.keysOf(check.mediaPath);
    // No longer listed, or published or queued meanwhile by another way.
    if (keys.isEmpty() || published.publicationOf(check.mediaPath) || queue->contains(check.mediaPath))
        return;
    if (outcome.passed && publisher.seed(check.hash, check.torrentPath, check.mediaPath, outcome.identity)) {
        publisher.record(check.mediaPath, {check.hash, check.torrentKey, outcome.torrentModified});
        return;
    }
    // Neither seeded nor served under the old info-hash: it describes another file.
    qCWarning(zrimPublish).noquote() << Q_FUNC_INFO
                         << QStringLiteral("%1 changed since its .torrent was made (%2): it is published again")
                                .arg(check.mediaPath, outcome.passed ? QStringLiteral("it could not be seeded")
                                                                     : outcome.problem);
    queue->enqueue(keys.first(), check.mediaPath);
    if (!loader)
        queue->takeFirstAndCreate();
}

void PublicationCatalogue::directoryChanged(const QString &key)
{
    completeLoad();
    const auto entry = models.find(key);
    if (entry == models.end())
        return;
    const QString dir = DirectoryScan::dirPathOf(*entry->second);
    // A file still being copied in keeps its "Public..." row and is queued when it has
    // settled and the watcher reports the directory again.
    rescan(key, dir, watcher ? watcher->unsettledFiles(key) : QSet<QString>(), false);
}

void PublicationCatalogue::removeDir(const QString &dir)
{
    // A removal works on the whole catalogue: before the load, a directory published early
    // is also in the stored file (saveState keeps what it lists), and the load would bring
    // it back after its removal.
    loadState();
    completeLoad();
    const QString key = dirKey(dir);
    const auto entry = models.find(key);
    if (entry == models.end())
        return;
    // Whichever directory the file being hashed belongs to.
    queue->stopCreation();

    FileTreeModel *model = entry->second;
    QList<lt::sha1_hash> withdrawn;
    for (const QString &file : model->mediaFiles()) {
        if (const std::optional<ListedFiles::Publication> gone = published.unlist(file, key))
            withdrawn.append(gone->hash);
        else
            publisher.keepTorrentListed(file);
        if (!published.isListed(file))
            checks.cancel(file);
    }
    for (const lt::sha1_hash &hash : std::as_const(withdrawn)) {
        engine.remove(hash, 0);
        emit torrentWithdrawn(hash);
    }

    show(empty);
    models.erase(entry);
    for (int row = 0; row < directories->rowCount(); ++row) {
        if (directories->value(row, 0).toString() == key) {
            directories->removeRow(row);
            break;
        }
    }
    // A file another public directory lists waits on under that directory's key.
    queue->dropDirectory(key, [this](const QString &file) { return published.keysOf(file).value(0); });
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

int PublicationCatalogue::waitingFileCount() const
{
    return queue->waitingCount();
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

void PublicationCatalogue::trackersChanged(const QStringList &list)
{
    qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << list;
    queue->setTrackers(list);
}

QString PublicationCatalogue::stateFilePath() const
{
    return QStringLiteral("%1/%2").arg(settings.metadataDir(), QStringLiteral("model.state"));
}

void PublicationCatalogue::saveState()
{
    completeLoad();
    show(empty);
    QList<CatalogueStateFile::Record> records;
    QSet<QString> keys;
    for (int row = 0; row < directories->rowCount(); ++row) {
        const QString key = directories->value(row, 0).toString();
        const auto entry = models.find(key);
        if (entry == models.end())
            continue;
        const FileTreeModel *model = entry->second;
        records.append({key, DirectoryScan::dirPathOf(*model), model->directories(),
                        model->mediaFiles()});
        keys.insert(key);
    }
    const CatalogueStateFile file(stateFilePath());
    // Before the load (a publish at start, an exit at once) the file has not been read yet:
    // what it lists stays, after what the catalogue holds already, as the load will take it.
    if (!loadBegun) {
        for (const CatalogueStateFile::Record &record : file.read().records) {
            if (!keys.contains(record.key)) {
                records.append(record);
                keys.insert(record.key);
            }
        }
    }
    QDir().mkpath(settings.metadataDir());
    // A failed write says why in the log and keeps the previous file.
    file.write(records);
}

void PublicationCatalogue::loadState()
{
    // Once per run: a second load would seed and queue everything again.
    if (loadBegun)
        return;
    loadBegun = true;
    // Whatever unfinished .torrent is there was left by a run that ended while writing one,
    // unless a creation asked for before the load is writing it now.
    if (!queue->isCreating())
        TorrentFolder::removeUnfinishedFiles(TorrentFolder::torrentsDirPath());
    const CatalogueStateFile file(stateFilePath());
    const CatalogueStateFile::Contents contents = file.read();
    QList<CatalogueLoader::Directory> loaded;
    if (contents.status == CatalogueStateFile::Status::Missing) {
        qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "Can't open: " + file.path();
    } else {
        if (contents.status == CatalogueStateFile::Status::Damaged)
            qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << file.path() + QStringLiteral(": ") + contents.damage;
        show(empty);
        // Every directory is public from now on; its files come in over the next turns.
        for (const CatalogueStateFile::Record &record : contents.records) {
            // Published before the load ran, or listed twice in a damaged file.
            if (models.count(record.key)) {
                qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << "key was in list: " + quoted(record.key);
                continue;
            }
            FileTreeModel *model = DirectoryScan::newModel(record.dirPath);
            model->addDirectories(record.directories);
            directories->appendRow({record.key});
            models[record.key] = model;
            loaded.append({record, model, !contents.scanAgain.contains(record.dirPath)});
            loadedDirPaths.append(record.dirPath);
        }
    }
    loader = std::make_unique<CatalogueLoader>(std::move(loaded), engine, published, *queue, checks);
    connect(loader.get(), &CatalogueLoader::directoryListed, this, [this](const QString &key, const QString &dir) {
        if (watcher)
            watcher->watch(key, dir, settings.movieExts());
    });
    connect(loader.get(), &CatalogueLoader::listed, this, &PublicationCatalogue::loadListed);
    connect(loader.get(), &CatalogueLoader::torrentJoined, this, &PublicationCatalogue::torrentPubliced);
    connect(loader.get(), &CatalogueLoader::finished, this, &PublicationCatalogue::loadFinishedNow);
    loader->start();
}

void PublicationCatalogue::completeLoad()
{
    if (loader)
        loader->listNow();
}

void PublicationCatalogue::loadListed()
{
    if (!models.empty())
        show(models.begin()->second);
    if (!loadedDirPaths.isEmpty())
        emit dirListLoaded(loadedDirPaths);
    qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << loadedDirPaths;
}

void PublicationCatalogue::loadFinishedNow()
{
    reannounce->start(loader->reseeded());
    for (const QString &dir : loader->readInPart())
        updateDir(dir);
    // Deleted from the event loop: this runs in its signal.
    loader.release()->deleteLater();
    if (queue->waitingCount() > 0)
        QTimer::singleShot(kFirstCreationDelayMs, queue.get(), &CreationQueue::takeFirstAndCreate);
    emit loadFinished();
}

void PublicationCatalogue::creationProgress(const QString &, const QString &mediaPath, int percent)
{
    publisher.setState(mediaPath, FileTreeModel::tr("Public...") + QStringLiteral(" %1%").arg(percent));
    emit hashingProgress(mediaPath, percent);
}

void PublicationCatalogue::creationFinished(const QString &key, const QString &mediaPath, const QString &torrentPath,
                                            bool succeeded, bool changedWhileHashed, const FileIdentity &identity,
                                            const QString &failure)
{
    completeLoad();
    const bool keyPublic = models.count(key) > 0;
    const QStringList keys = published.keysOf(mediaPath);
    lt::sha1_hash hash;
    QString why = succeeded ? QString() : failure;
    if (succeeded && (keyPublic || !keys.isEmpty())) {
        // A file that no public directory lists any more is not seeded: it was withdrawn.
        hash = TorrentFolder::torrentFileHash(torrentPath);
        // A file deleted while it was hashed (still readable through the open descriptor)
        // cannot be seeded: it fails like any other creation.
        if (!isValidHash(hash)) {
            why = QStringLiteral("its .torrent could not be read back");
        } else if (!publisher.seed(hash, torrentPath, mediaPath, identity)) {
            hash = lt::sha1_hash();
            why = QStringLiteral("the BitTorrent session did not take it");
        }
    }
    if (!succeeded || !why.isEmpty())
        fail(mediaPath, why);

    if (keys.isEmpty()) {
        // No row records it (its directory was rescanned without it, or never had one).
        if (keyPublic)
            QFile::remove(torrentPath);
        return;
    }
    if (isValidHash(hash)) {
        publisher.record(mediaPath, {hash, key, QFileInfo(torrentPath).lastModified()});
        publisher.keepTorrentListed(mediaPath);
    }
    // A file that changed while it was hashed is hashed again as it is now. One still
    // changing is left to the watcher, which reports it once it is still; so is every file
    // when nothing watches (the operator's update then queues it).
    const QString requeueKey = keys.contains(key) ? key : keys.first();
    if (changedWhileHashed && watcher && !watcher->unsettledFiles(requeueKey).contains(mediaPath))
        queue->enqueue(requeueKey, mediaPath);
}

void PublicationCatalogue::fail(const QString &mediaPath, const QString &reason)
{
    qCWarning(zrimPublish).noquote() << Q_FUNC_INFO << QStringLiteral("Create torrent failed! %1: %2").arg(mediaPath, reason);
    if (!published.isListed(mediaPath))
        return;
    publisher.setFailed(mediaPath, reason);
    emit creationFailed(mediaPath, reason);
}
