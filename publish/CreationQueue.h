#pragma once

#include "util/FileIdentity.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class ApplicationSettings;
class TorrentCreatorThread;

// The media files waiting for their .torrent, first in first out and each file once, and
// the TorrentCreatorThreads that make them into the torrents folder. Small files are made
// several at once (at most maxSmallCreations); a larger one is made alone, its hashing on
// several threads of its own. Whatever ran at once, created() reports the files in the
// order they left the queue. A file is queued under the key of a public directory that
// lists it; its .torrent is named by that key. GUI thread only.
class CreationQueue : public QObject
{
    Q_OBJECT

public:
    explicit CreationQueue(ApplicationSettings &settings, QObject *parent = nullptr);
    // Stops the running creations, waits for their threads and removes their .torrent files,
    // complete or not, with those of creations ended but not reported yet.
    ~CreationQueue() override;

    // The trackers every later creation writes; files written already keep theirs.
    void setTrackers(const QStringList &list);

    // Appends the file under the key unless it is waiting or being created already; true
    // when it was appended. A file that cannot be read as it is now (see
    // TorrentCreatorThread::mediaFileProblem) is not appended: refused says so before this
    // returns, rather than after every file queued before it.
    bool enqueue(const QString &key, const QString &mediaPath);
    // True while the file is waiting or being created.
    bool contains(const QString &mediaPath) const;
    bool isCreating() const { return !creations.isEmpty(); }
    bool isCreating(const QString &mediaPath) const;
    // Files waiting plus those being created (or created and not reported yet).
    int waitingCount() const;
    // Every running creation (whichever file it is for) gives up as soon as it can and fails.
    void stopCreation();
    // The waiting files of the key move to the key that takeOver names for each (a directory
    // that still lists it), keeping their places; those it names none for leave the queue.
    void dropDirectory(const QString &key, const std::function<QString(const QString &mediaPath)> &takeOver);

public slots:
    // Starts waiting files, first in first out, while the creations running leave room.
    void takeFirstAndCreate();

signals:
    // The file joined the queue (enqueue appended it).
    void queued(QString mediaPath);
    // The hashing of the file being created has reached percent.
    void progress(QString key, QString mediaPath, int percent);
    // A creation has ended; torrentPath is the .torrent written when it succeeded, identity
    // the file's as it was hashed, failure why it did not succeed. changedWhileHashed: it
    // failed because the file changed meanwhile. Emitted in the order the files were taken
    // from the queue; the next waiting files start once the receivers have returned.
    void created(QString key, QString mediaPath, QString torrentPath, bool succeeded, bool changedWhileHashed,
                 FileIdentity identity, QString failure);
    // The file was not queued: no .torrent can be made of it as it is (reason).
    void refused(QString key, QString mediaPath, QString reason);
    // A creation that ended since named web seeds that the settings no longer name (they
    // changed while it ran): its url-list is out of date.
    void madeWithOldWebSeeds();

public:
    // Files below this many bytes are made several at once: each is hashed on one thread
    // in far less time than its thread takes to start and its .torrent to be written.
    static constexpr qint64 smallFileBytes = 8 * 1024 * 1024;
    static int maxSmallCreations();

private:
    struct Creation {
        TorrentCreatorThread *worker = nullptr;
        bool small = false;
        // Its thread has finished; it is reported once those started before it are.
        bool ended = false;
    };

    bool roomFor(bool small) const;
    void start(const QString &key, const QString &mediaPath, bool small);
    void threadFinished();
    void reportEnded();

    ApplicationSettings &settings;
    QList<QPair<QString, QString>> queue;
    // The files in the queue, for contains().
    QSet<QString> waiting;
    // In the order they were started.
    QList<Creation> creations;
    QStringList trackers;
};
