#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

class QFileSystemWatcher;

// Watches public directories (each with every directory below it) for media files that
// appear, change or vanish, so the catalogue can publish a new file by itself once it is
// complete. A file counts as settled when its size and modification time have stayed the same
// for the settle time; a file still being copied in never is.
class DirectoryWatcher : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        // How long a file must stay the same to count as settled; 0 (or less) watches nothing.
        std::chrono::milliseconds settle;
        // How often the files not settled yet are looked at again.
        std::chrono::milliseconds tick;
        // How long file system events are gathered before their directories are listed.
        std::chrono::milliseconds gather;
    };
    // The operator's settle time with the shipped tick (1 s) and gathering (500 ms);
    // settleSeconds 0 (or less) watches nothing.
    explicit DirectoryWatcher(int settleSeconds, QObject *parent = nullptr);
    explicit DirectoryWatcher(const Timing &timing, QObject *parent = nullptr);
    ~DirectoryWatcher() override;

    // Starts watching the directory under the key; suffixes are the media suffixes in lower
    // case. The files present now count as known; those modified within the settle time
    // count as unsettled until they settle. Watching a key again starts over. A directory
    // that does not exist, or vanishes, is not watched for coming back.
    void watch(const QString &key, const QString &directory, const QStringList &suffixes);
    void unwatch(const QString &key);
    bool isWatching(const QString &key) const;

    // Media files of the watched directory (full paths, "/" separators) that appeared or
    // changed less than the settle time ago: a rescan must not queue them yet.
    QSet<QString> unsettledFiles(const QString &key) const;

signals:
    // A new or changed media file of the directory has settled, or one has vanished: the
    // directory should be rescanned.
    void directoryChanged(const QString &key);

private:
    struct Watched;

    static Timing timing(int settleSeconds);

    void directoryEvent(const QString &directory);
    void rescanPending();
    void settleTick();
    void addTree(Watched &watched, const QString &key, const QString &directory, bool initial);
    void rescan(Watched &watched, const QString &key, const QString &directory);
    void dropTree(Watched &watched, const QString &key, const QString &directory);
    void startWatching(const QString &key, const QString &directory);
    void stopWatching(const QString &key, const QString &directory);
    qint64 now() const { return clock.elapsed(); }

    const qint64 settleMs;
    std::unique_ptr<QFileSystemWatcher> watcher;
    std::map<QString, std::unique_ptr<Watched>> watches;
    // Every watched directory with the keys that watch it: public directories may nest.
    QHash<QString, QStringList> keysOfDirectory;
    // Directories with events not looked at yet: a burst of events costs one listing.
    QSet<QString> pendingDirectories;
    QTimer rescanTimer;
    QTimer settleTimer;
    QElapsedTimer clock;
};
