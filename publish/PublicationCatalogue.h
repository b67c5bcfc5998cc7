#pragma once

#include "publish/CatalogueStateFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <vector>

class ApplicationSettings;
class DirectoryWatcher;
class FileTreeModel;
class ItemModel;
class TorrentCreatorThread;
class TorrentManager;

// The non-visual half of the directory page: the public directories, one FileTreeModel per
// directory, the creation queue that feeds one TorrentCreatorThread at a time, the seeding of
// every finished .torrent through the engine, and model.state, which keeps the directories
// across restarts. Publication states are not stored: every load derives them again from the
// torrents folder. GUI thread only.
//
// Directory key: the directory text as the operator gave it, lower-cased; it keys the maps
// and the queue and names the .torrent files.
class PublicationCatalogue : public QObject
{
    Q_OBJECT

public:
    // Loads model.state 400 ms after construction, once the owner has connected the signals.
    PublicationCatalogue(TorrentManager &engine, ApplicationSettings &settings,
                         QObject *parent = nullptr);
    // Stops a running creation and removes its .torrent, complete or not. When saves were
    // asked for and the first load never ran, writes model.state now: the directories of this
    // run, then the stored ones it did not publish again.
    ~PublicationCatalogue() override;

    static QString dirKey(const QString &dir);
    // The program folder followed by "/torrents".
    static QString torrentsDirPath();
    // "%1/%2%3.%4": the torrents folder, the Qt 4 string hash of the key in decimal, the media
    // file's name and "torrent".
    static QString torrentFilePath(const QString &key, const QString &mediaPath);
    // The info-hash of the .torrent at the path; all zero, with a warning, when the file is
    // missing or does not parse.
    static lt::sha1_hash torrentFileHash(const QString &torrentPath);

    // Publishing, updating, removing and saving asked for while a load lets events run wait
    // until the load has finished and then run in the order asked. A save asked for before the
    // first load waits for it too: model.state is never written before it was read.
    void publicDir(const QString &dir);
    void updateDir(const QString &dir);
    void removeDir(const QString &dir);
    bool containsDir(const QString &dir) const;
    // Shows the directory's model when it is public and not shown already.
    void showDir(const QString &dir);

    int dirCount() const;
    // Media files of all public directories.
    int fileCount() const;
    // Files published so far (successful changes of their info-hash column).
    int publicedFileCount() const;
    // Files queued for creation plus the one being created.
    int waitingFileCount() const;
    // The model of a public directory (a list of one, or empty when not public); all models
    // in key order for an empty text.
    QList<FileTreeModel *> dirModels(const QString &dir = QString()) const;

    // The keys of the public directories, in load-or-publish order (one column "Directory").
    ItemModel *directoryList() const;
    // The model shown when no directory is.
    FileTreeModel *emptyModel() const;
    // The model last handed out through showModel.
    FileTreeModel *shownModel() const;

public slots:
    // The trackers every later creation writes; files written already keep theirs.
    void trackersChanged(const QStringList &list);
    void saveState();
    // Runs once; later calls do nothing.
    void loadState();
    // Announces the next five torrents re-seeded by the load; again 3 s later while any remain.
    void forceReannounce();

signals:
    void dirRemoved(QString dir);
    void dirListLoaded(QStringList list);
    void exportLinksOptions();
    // number: info-hash as 40 upper-case hexadecimal digits; torrent: the .torrent path;
    // movie: the media file path.
    void torrentPubliced(QString number, QString torrent, QString movie);
    // The file view is to show this model from now on.
    void showModel(FileTreeModel *model);

protected slots:
    void startCreate();
    void takeFirstAndCreate();
    void threadFinished();

private:
    struct Scan;
    struct LoadedFile;
    // A .torrent read and parsed: its metadata, its bytes and its modification time.
    struct TorrentFile
    {
        std::shared_ptr<lt::torrent_info> info;
        QByteArray data;
        QDateTime modified;
    };
    // Nothing (with a warning) when the file is missing or no valid .torrent.
    static std::optional<TorrentFile> readTorrentFile(const QString &torrentPath);
    // The same without the warning, for any thread: problem gets its text instead.
    static std::optional<TorrentFile> readTorrentFile(const QString &torrentPath, QString &problem);
    // Operations and saves asked for while a load is under way (or, for a save, before the
    // first load) are kept here; true when the request was kept.
    bool deferredWhileLoading(std::function<void()> request, bool isSave = false);
    void runDeferredRequests();
    Scan scanDirectory(const QString &dir) const;
    FileTreeModel *newDirectoryModel(const QString &dir) const;
    // updateDir's rescan; files in held are left out of the queue (still being copied in).
    void rescan(const QString &key, const QString &dir, const QSet<QString> &held, bool showAfter);
    void directoryChanged(const QString &key);
    void creationProgress(TorrentCreatorThread *creator, int percent);
    // Hands a published file to the engine and, when the engine took it, announces it;
    // false when the engine refused it (its media file or .torrent is gone or unreadable).
    bool seed(const lt::sha1_hash &hash, const QString &torrentPath, const QString &mediaPath);
    // Announces the files of a load that joined the engine (waiting up to wait for the
    // engine to report when none has); returns how many were announced.
    int announceJoined(std::chrono::milliseconds wait);
    // During a load: handles the window's events after every few announced files or
    // milliseconds.
    void letEventsRun();
    // Builds the model of every record not public yet and seeds its files: their .torrent
    // files are read and parsed ahead on a thread of their own while this thread fills the
    // rows and hands the files to the engine in slices, announcing those that joined in
    // between. dirPaths gets each record's directory.
    void loadRecords(const QList<CatalogueStateFile::Record> &records, QStringList &dirPaths);
    // Gives the model the rows of files[from, to) and hands every one with a valid .torrent
    // to the engine; the others are queued for creation.
    void takeLoadedFiles(FileTreeModel *model, std::vector<LoadedFile> &files, int from, int to);
    void markPubliced(FileTreeModel *model, const QString &mediaPath, const QString &torrentPath,
                      const lt::sha1_hash &hash);
    void show(FileTreeModel *model);
    QString stateFilePath() const;
    // The public directories as model.state records, in list order.
    QList<CatalogueStateFile::Record> records() const;
    // The destructor's save when the first load never ran: this run's records merged with
    // the stored ones.
    void saveWithoutLoad();

    TorrentManager &engine;
    ApplicationSettings &settings;
    ItemModel *directories = nullptr;
    std::map<QString, FileTreeModel *> models;
    FileTreeModel *empty = nullptr;
    FileTreeModel *shown = nullptr;
    QList<QPair<QString, QString>> queue;
    TorrentCreatorThread *worker = nullptr;
    QList<lt::sha1_hash> reannounce;
    // The files of a load handed to the engine and not joined yet: torrent and media path.
    std::map<lt::sha1_hash, QList<QPair<QString, QString>>> joining;
    QElapsedTimer sinceEvents;
    int announcedSinceEvents = 0;
    int announcedInLoad = 0;
    QStringList trackers;
    DirectoryWatcher *watcher = nullptr;
    bool loading = false;
    bool loaded = false;
    QList<std::function<void()>> deferredRequests;
};
