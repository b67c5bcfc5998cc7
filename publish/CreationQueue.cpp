#include "publish/CreationQueue.h"

#include "app/ApplicationSettings.h"
#include "publish/PublishLinks.h"
#include "publish/PublishLog.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

CreationQueue::CreationQueue(ApplicationSettings &settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
{
}

CreationQueue::~CreationQueue()
{
    // The workers check the flag between pieces, so even a huge file ends at once.
    for (const Creation &creation : std::as_const(creations))
        creation.worker->requestStop();
    for (const Creation &creation : std::as_const(creations)) {
        creation.worker->wait();
        if (!creation.ended)
            qCDebug(zrimPublish).noquote() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
        QFile::remove(creation.worker->torrentPath());
        delete creation.worker;
    }
}

int CreationQueue::maxSmallCreations()
{
    // Even one core gains from a second creation: one writes its .torrent while the other
    // hashes. Past a few, the GUI thread's share of each file is what limits.
    return std::clamp(QThread::idealThreadCount(), 2, 8);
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
    return std::any_of(creations.cbegin(), creations.cend(),
                       [&mediaPath](const Creation &creation) { return creation.worker->mediaPath() == mediaPath; });
}

int CreationQueue::waitingCount() const
{
    return int(queue.size() + creations.size());
}

void CreationQueue::stopCreation()
{
    for (const Creation &creation : std::as_const(creations))
        creation.worker->requestStop();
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
    while (!queue.isEmpty()) {
        const bool small = QFileInfo(queue.first().second).size() < smallFileBytes;
        if (!roomFor(small))
            return;
        const auto [key, mediaPath] = queue.takeFirst();
        waiting.remove(mediaPath);
        start(key, mediaPath, small);
    }
}

bool CreationQueue::roomFor(bool small) const
{
    // A large file is hashed on many threads already and read best alone.
    if (creations.isEmpty())
        return true;
    return small && creations.size() < maxSmallCreations()
        && std::all_of(creations.cbegin(), creations.cend(), [](const Creation &creation) { return creation.small; });
}

void CreationQueue::start(const QString &key, const QString &mediaPath, bool small)
{
    QDir().mkpath(TorrentFolder::torrentsDirPath());
    const QString torrentPath = TorrentFolder::torrentFilePath(key, mediaPath);

    auto *worker = new TorrentCreatorThread(this);
    worker->setDirKey(key);
    connect(worker, &QThread::finished, this, &CreationQueue::threadFinished);
    // Queued from the worker's thread; the worker is the context, so a report still queued
    // when it is deleted is dropped with it.
    connect(worker, &TorrentCreatorThread::updateProgress, worker, [this, worker](int percent) {
        emit progress(worker->dirKey(), worker->mediaPath(), percent);
    });
    // Clients given the .torrent can then fetch the file from this server even with no peer.
    worker->setWebSeedAddresses(webSeedAddresses(settings));
    creations.append({worker, small, false});
    worker->startCreation(mediaPath, QDir::toNativeSeparators(torrentPath), trackers, {}, settings.comment(),
                          false, settings.pieceSize() * 1024);
}

void CreationQueue::threadFinished()
{
    auto *finished = qobject_cast<TorrentCreatorThread *>(sender());
    const auto entry = std::find_if(creations.begin(), creations.end(),
                                    [finished](const Creation &creation) { return creation.worker == finished; });
    if (entry == creations.end())
        return;
    entry->ended = true;
    reportEnded();
    takeFirstAndCreate();
}

void CreationQueue::reportEnded()
{
    // The receivers may queue, stop or drop files meanwhile; the list is looked at afresh
    // after each report.
    while (!creations.isEmpty() && creations.first().ended) {
        TorrentCreatorThread *finished = creations.takeFirst().worker;
        finished->deleteLater();
        emit created(finished->dirKey(), finished->mediaPath(), finished->torrentPath(), finished->succeeded(),
                     finished->changedWhileHashed(), finished->hashedIdentity(), finished->failure());
        if (finished->succeeded() && finished->webSeedAddresses() != webSeedAddresses(settings))
            emit madeWithOldWebSeeds();
    }
}
