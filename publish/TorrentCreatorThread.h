#pragma once

#include "util/FileIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace libtorrent {
struct create_torrent;
}

// Turns one media file into one single-file .torrent on a thread of its own, so that
// hashing a large file never blocks the window. The owner fills it with
// startCreation(), waits for finished() and then reads succeeded(); a worker runs
// once. Deleting a running worker stops it and waits for its thread. Paths reach the
// torrent library as UTF-8, which it hands to the system in the encoding of the
// process's character type: the program must run with a UTF-8 one.
class TorrentCreatorThread : public QThread
{
    Q_OBJECT

public:
    explicit TorrentCreatorThread(QObject *parent = nullptr);
    ~TorrentCreatorThread() override;

    // Stores the inputs and starts the thread. A file already at torrentPath is removed
    // first, even a read-only one. trackers: announce URLs in order, an empty entry
    // starts the next tier. pieceSize: bytes per piece (a power of two, at least
    // 16 KiB), 0 takes PieceSizeRule's length for the file's size. Call once, from the
    // owner's thread.
    void startCreation(const QString &mediaPath, const QString &torrentPath,
                       const QStringList &trackers, const QStringList &urlSeeds,
                       const QString &comment, bool isPrivate, int pieceSize);

    // Asks the thread to give up as soon as it can; safe from any thread. A stopped
    // run writes no file and does not succeed. Hashing threads look at the request at
    // least once per MiB they read.
    void requestStop();

    // The "host:port" of the HTTP servers that serve the file, set before startCreation():
    // this program's first, then its mirrors (webSeedAddresses). The .torrent names each as
    // a web seed of the file after the url seeds given: "http://" + address + "/" + the
    // info-hash as 40 upper-case hexadecimal digits + "/" (webSeedUrl), outside the info
    // dictionary, so the info-hash stays what it would be without. Clients append the file
    // name; the servers find the file by the info-hash alone.
    void setWebSeedAddresses(const QStringList &addresses) { seedAddresses = addresses; }
    QStringList webSeedAddresses() const { return seedAddresses; }

    QString dirKey() const { return key; }
    void setDirKey(const QString &dirKey) { key = dirKey; }
    QString mediaPath() const { return media; }
    QString torrentPath() const { return torrent; }

    // True only once the .torrent was written completely and no stop was asked.
    // Meaningful after finished().
    bool succeeded() const { return success; }
    // True when the run failed because the media file was replaced, rewritten, cut short or
    // deleted while it was hashed. Meaningful after finished().
    bool changedWhileHashed() const { return changed; }
    // The identity of the file hashed, as it was when its hashing began: what the .torrent
    // describes. Meaningful after finished() of a run that succeeded.
    FileIdentity hashedIdentity() const { return identity.value_or(FileIdentity()); }

    // Why the run did not succeed, for the operator ("Permission denied", "an empty file",
    // "Can't write PATH: No space left on device" ...). Meaningful after finished().
    QString failure() const { return why; }

    // Why the media file cannot be made into a .torrent as it is now (missing, no right to
    // read it, no plain file, empty, hidden), in the words of failure(); empty when it can
    // be tried. Any thread.
    static QString mediaFileProblem(const QString &path);

    // The trackers with their tiers, as they go into the .torrent: entries trimmed, a
    // run of empty (or blank) entries advances the tier once, the first tier is 0.
    static QList<std::pair<QString, int>> tieredTrackers(const QStringList &trackers);

signals:
    // The percentage of pieces hashed: 0 when the run begins, then as hashing goes, at
    // most every whole percent and at most every 50 ms, and 100 once all are hashed.
    void updateProgress(int progress);

protected:
    void run() override;

private:
    bool createTorrent();
    // Records why the run fails (that it was stopped, when it was) and gives false.
    bool fail(const QString &reason);
    bool hashPieces(libtorrent::create_torrent &torrent);
    // Empty when the .torrent was written, else why not.
    QString save(const libtorrent::create_torrent &torrent) const;

    QString key;
    QString media;
    QString torrent;
    QStringList trackers;
    QStringList urlSeeds;
    QString comment;
    QStringList seedAddresses;
    bool isPrivate = false;
    int pieceSize = 0;
    std::atomic<bool> stop = false;
    std::atomic<bool> success = false;
    std::atomic<bool> changed = false;
    // Written by the thread, read by the owner after finished().
    std::optional<FileIdentity> identity;
    // Written by the run only; read once it has finished.
    QString why;
};
