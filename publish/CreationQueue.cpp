#include "publish/CreationQueue.h"

#include "app/ApplicationSettings.h"
#include "publish/PublishLinks.h"
#include "publish/PublishLog.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>

CreationQueue::CreationQueue(ApplicationSettings &settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
{
}

CreationQueue::~CreationQueue()
{
    if (!worker)
        return;
    // The worker checks the flag between pieces, so even a huge file ends at once.
    worker->requestStop();
    worker->wait();
    qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
    QFile::remove(worker->torrentPath());
    delete worker;
}

void CreationQueue::setTrackers(const QStringList &list)
{
    trackers = list;
}

bool CreationQueue::enqueue(const QString &key, const QString &mediaPath)
{
    if (contains(mediaPath))
        return false;
    if (const QString problem = TorrentCreatorThread::mediaFileProblem(mediaPath); !problem.isEmpty()) {
        emit refused(key, mediaPath, problem);
        return false;
    }
    queue.append({key, mediaPath});
    waiting.insert(mediaPath);
    emit queued(mediaPath);
    return true;
}

bool CreationQueue::contains(const QString &mediaPath) const
{
    return waiting.contains(mediaPath) || isCreating(mediaPath);
}

bool CreationQueue::isCreating(const QString &mediaPath) const
{
    return worker && worker->mediaPath() == mediaPath;
}

int CreationQueue::waitingCount() const
{
    return int(queue.size()) + (worker ? 1 : 0);
}

void CreationQueue::stopCreation()
{
    if (worker)
        worker->requestStop();
}

void CreationQueue::dropDirectory(const QString &key, const std::function<QString(const QString &)> &takeOver)
{
    for (auto entry = queue.begin(); entry != queue.end();) {
        if (entry->first != key) {
            ++entry;
            continue;
        }
        const QString newKey = takeOver(entry->second);
        if (!newKey.isEmpty()) {
            entry->first = newKey;
            ++entry;
            continue;
        }
        waiting.remove(entry->second);
        entry = queue.erase(entry);
    }
}

void CreationQueue::takeFirstAndCreate()
{
    if (queue.isEmpty() || worker)
        return;
    const auto [key, mediaPath] = queue.takeFirst();
    waiting.remove(mediaPath);
    QDir().mkpath(TorrentFolder::torrentsDirPath());
    const QString torrentPath = TorrentFolder::torrentFilePath(key, mediaPath);

    worker = new TorrentCreatorThread(this);
    worker->setDirKey(key);
    connect(worker, &QThread::finished, this, &CreationQueue::threadFinished);
    TorrentCreatorThread *creator = worker;
    // Queued from the worker's thread; a report that arrives after the worker was replaced
    // is dropped (the pointer is only compared, never followed).
    connect(worker, &TorrentCreatorThread::updateProgress, this, [this, creator](int percent) {
        if (creator == worker)
            emit progress(worker->dirKey(), worker->mediaPath(), percent);
    });
    // Clients given the .torrent can then fetch the file from this server even with no peer.
    worker->setWebSeedAddresses(webSeedAddresses(settings));
    worker->startCreation(mediaPath, QDir::toNativeSeparators(torrentPath), trackers, {}, settings.comment(),
                          false, settings.pieceSize() * 1024);
}

void CreationQueue::threadFinished()
{
    auto *finished = qobject_cast<TorrentCreatorThread *>(sender());
    if (!finished || finished != worker)
        return;
    worker = nullptr;
    finished->deleteLater();
    emit created(finished->dirKey(), finished->mediaPath(), finished->torrentPath(), finished->succeeded(),
                 finished->changedWhileHashed(), finished->hashedIdentity(), finished->failure());
    if (finished->succeeded() && finished->webSeedAddresses() != webSeedAddresses(settings))
        emit madeWithOldWebSeeds();
    takeFirstAndCreate();
}
