#pragma once

#include "publish/FilePublisher.h"
#include "publish/HashCheckQueue.h"
#include "publish/ListedFiles.h"
#include "util/FileIdentity.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <libtorrent/sha1_hash.hpp>

#include <map>
#include <memory>

class ApplicationSettings;
class CatalogueLoader;
class CreationQueue;
class DirectoryWatcher;
class FileTreeModel;
class ItemModel;
class ReannounceQueue;
class TorrentManager;

// The non-visual half of the directory page: the public directories, one FileTreeModel per
// directory, the creation of their files' .torrent files (CreationQueue), the seeding of
// every published file through the engine, and model.state, which keeps the directories
// across restarts (its load: CatalogueLoader). Publication states are not stored: every load
// derives them again from the torrents folder (TorrentFolder). GUI thread only.
//
// Directory key: the directory text as the operator gave it, lower-cased; it keys the maps
// and the queue and names the .torrent files.
//
// Public directories may lie inside one another or overlap. A file that several of them list
// is one publication (ListedFiles): one .torrent, seeded and served while any of them
// lists it, counted and exported once.
class PublicationCatalogue : public QObject
{
    Q_OBJECT

public:
    // Empty until the owner calls loadState().
    PublicationCatalogue(TorrentManager &engine, ApplicationSettings &settings,
                         QObject *parent = nullptr);
    // Stops a running creation and removes its .torrent, complete or not.
    ~PublicationCatalogue() override;

    static QString dirKey(const QString &dir);

    // What changes the catalogue while a load is under way first lists what the load has not
    // yet, at once: it always acts on the whole catalogue. A save before the load keeps the
    // directories model.state lists: the file is never replaced before it was read.
    void publicDir(const QString &dir);
    void updateDir(const QString &dir);
    // A file that no other public directory lists is withdrawn: removed from the engine
    // (which deletes its copies) and reported by torrentWithdrawn. Begins the load first
    // when it has not begun, and lists what it loads.
    void removeDir(const QString &dir);
    bool containsDir(const QString &dir) const;
    // Shows the directory's model when it is public and not shown already.
    void showDir(const QString &dir);

    int dirCount() const { return int(models.size()); }
    // Media files of all public directories, each once.
    int fileCount() const { return published.fileCount(); }
    // Of those, the files published.
    int publicedFileCount() const { return published.publishedCount(); }
    // Whether a public directory lists the media file.
    bool isListed(const QString &mediaPath) const { return published.isListed(mediaPath); }
    // Files queued for creation plus the one being created.
    int waitingFileCount() const;
    // The model of a public directory (a list of one, or empty when not public); all models
    // in key order for an empty text. During a load, their files come in as it goes.
    QList<FileTreeModel *> dirModels(const QString &dir = QString()) const;

    // The keys of the public directories, in load-or-publish order (one column "Directory").
    ItemModel *directoryList() const { return directories; }
    // The model shown when no directory is.
    FileTreeModel *emptyModel() const { return empty; }
    // The model last handed out through showModel.
    FileTreeModel *shownModel() const { return shown; }

public slots:
    // The trackers every later creation writes; files written already keep theirs.
    void trackersChanged(const QStringList &list);
    void saveState();
    // Reads model.state at once, brings every public directory it lists into the catalogue,
    // and fills them with their files over the next turns of the event loop (loadFinished
    // at the end). Runs once; later calls do nothing.
    void loadState();

signals:
    void dirRemoved(QString dir);
    // Every public directory of the load has its files: their DirPath texts in load order.
    void dirListLoaded(QStringList list);
    // number: info-hash as 40 upper-case hexadecimal digits; torrent: the .torrent path;
    // movie: the media file path; identity: the media file's when it was hashed (or found
    // unchanged since by a load): what may be served under the info-hash.
    void torrentPubliced(QString number, QString torrent, QString movie, FileIdentity identity);
    // A file is no longer published (the last public directory that listed it was removed):
    // nothing may serve it any more.
    void torrentWithdrawn(lt::sha1_hash hash);
    // The file view is to show this model from now on.
    void showModel(FileTreeModel *model);
    // The load is over: every re-seeded file has been announced.
    void loadFinished();
    // A media file joined the creation queue.
    void fileQueued(QString mediaPath);
    // The file being hashed is this far, in percent.
    void hashingProgress(QString mediaPath, int percent);
    // No .torrent could be made for a listed file ("Public failed!"), for the reason given
    // ("Permission denied", "an empty file" ...).
    void creationFailed(QString mediaPath, QString reason);
    // A .torrent was made with web seeds that the settings have changed since.
    void webSeedsOutdated();

private:
    // updateDir's rescan; files in held are left out of the queue (still being copied in).
    void rescan(const QString &key, const QString &dir, const QSet<QString> &held, bool showAfter);
    void directoryChanged(const QString &key);
    // Lists what a load under way has not yet.
    void completeLoad();
    void loadListed();
    void loadFinishedNow();
    void creationProgress(const QString &key, const QString &mediaPath, int percent);
    void creationFinished(const QString &key, const QString &mediaPath, const QString &torrentPath,
                          bool succeeded, bool changedWhileHashed, const FileIdentity &identity,
                          const QString &failure);
    // No .torrent could be made of the file: the log says why, and while a public directory
    // lists it, so do its rows ("Public failed!" with the reason as tool tip) and creationFailed.
    void fail(const QString &mediaPath, const QString &reason);
    // A rescan's file that has a .torrent from an earlier run and no publication: published
    // when it is unchanged, checked first when modified since; false when it is to be hashed
    // again.
    bool takeEarlierTorrent(const QString &key, const QString &mediaPath, FileTreeModel &model);
    // A file that a load or a rescan sent to the checks has been read again.
    void checkFinished(const HashCheckQueue::Outcome &outcome);
    void show(FileTreeModel *model);
    QString stateFilePath() const;

    TorrentManager &engine;
    ApplicationSettings &settings;
    ItemModel *directories = nullptr;
    std::map<QString, FileTreeModel *> models;
    FileTreeModel *empty = nullptr;
    FileTreeModel *shown = nullptr;
    ListedFiles published;
    std::unique_ptr<CreationQueue> queue;
    HashCheckQueue checks;
    FilePublisher publisher;
    ReannounceQueue *reannounce = nullptr;
    DirectoryWatcher *watcher = nullptr;
    // The load under way, until it has finished.
    std::unique_ptr<CatalogueLoader> loader;
    QStringList loadedDirPaths;
    bool loadBegun = false;
};
