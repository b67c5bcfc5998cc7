#pragma once

#include "util/FileIdentity.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <atomic>
#include <memory>
#include <thread>

// The media files that may have changed since an earlier run made their .torrent (they were
// modified after it): each is read whole once more and compared, piece by piece, with the
// hashes of its .torrent before it is published again. One file at a time, first in first
// out, on a thread of its own (the hashing itself on several, as a creation's). GUI thread
// only.
class HashCheckQueue : public QObject
{
    Q_OBJECT

public:
    struct Check
    {
        QString mediaPath;
        QString torrentPath;
        // The info-hash the .torrent had when the check was asked for.
        lt::sha1_hash hash;
        // The directory key the .torrent is named by, and its modification time.
        QString torrentKey;
        QDateTime torrentModified;
    };
    struct Outcome
    {
        Check check;
        // The file's bytes are those of the .torrent, and it stayed the same file while it
        // was read.
        bool passed = false;
        // The file's identity as it was read (when passed).
        FileIdentity identity;
        // The .torrent's modification time after the check: a file that passed moves it up to
        // the file's last change, so that the next start finds the file unchanged.
        QDateTime torrentModified;
        // Why it did not pass: "piece 3 differs", "it changed while it was checked" ...
        QString problem;
    };

    explicit HashCheckQueue(QObject *parent = nullptr);
    // Stops the running check and waits for its thread; nothing more is reported.
    ~HashCheckQueue() override;

    // Queues the file's check, unless it is waiting or being checked already (false then),
    // and starts it when no other runs.
    bool enqueue(const Check &check);
    bool contains(const QString &mediaPath) const { return waiting.contains(mediaPath); }
    // Files waiting plus the one being checked.
    int count() const { return int(waiting.size()); }
    // The file's check is dropped: waiting, it leaves the queue; running, it stops. No
    // outcome is reported for it.
    void cancel(const QString &mediaPath);

    // Reads the file and compares it with the .torrent at check.torrentPath (which must
    // still have check.hash); stops early, not passed, once stop is set. A file that passes
    // dates its .torrent forward. Any thread.
    static Outcome run(const Check &check, const std::atomic<bool> &stop);

signals:
    // A check has ended. The next waiting file starts once the receivers have returned.
    void checked(HashCheckQueue::Outcome outcome);

private:
    // The .torrent's time once the file passed: moved up to lastChangeNs (in ms, not past
    // startedMs) when that is later, else as it was.
    static QDateTime datedForward(const Check &check, qint64 lastChangeNs, qint64 startedMs);

    void startNext();
    // Joins the thread that has just posted its outcome.
    void finish();
    void stopRunning();

    QList<Check> queue;
    // The files waiting and the one being checked.
    QSet<QString> waiting;
    QString running;
    // Set to stop the running check; a fresh flag for every check, which its thread shares.
    std::shared_ptr<std::atomic<bool>> stopRun;
    std::thread worker;
};
