#pragma once

#include "publish/CatalogueStateFile.h"
#include "publish/TorrentFolder.h"
#include "util/FileIdentity.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <libtorrent/sha1_hash.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CreationQueue;
class FileTreeModel;
class HashCheckQueue;
class ListedFiles;
class OrderedPreparer;
class TorrentManager;

// Fills the public directories that model.state lists with their files, a slice of files
// at a time, each slice run by the event loop in a turn of its own: the window stays
// responsive at thousands of files without the load ever handling its events. Every file
// gets its row, filled in. A file with a valid .torrent is published: handed to the engine,
// which takes it without waiting, and announced once it has joined the session; a file
// without is queued for creation. A file listed by several directories is one publication,
// its .torrent found under any of their names. The .torrent files are read ahead on a
// thread of their own. GUI thread only.
//
// Only a file that is still what its .torrent describes is published at once (see
// MediaFileCheck): one of another size is queued for creation, one modified after its
// .torrent goes to the hash checks first, and a symbolic link or other non-plain file in a
// listed file's place gets no row (as a scan would give it none); each is said with its path.
class CatalogueLoader : public QObject
{
    Q_OBJECT

public:
    // A record of model.state whose directory is in the catalogue already, with its model
    // (without files yet).
    struct Directory
    {
        CatalogueStateFile::Record record;
        FileTreeModel *model = nullptr;
        // False when a damaged model.state gave the record only in part: its listing may lack
        // files (CatalogueStateFile::Contents::scanAgain).
        bool readWhole = true;
    };

    // The models stay with the catalogue, unchanged by anything but the loader until it
    // has listed them.
    CatalogueLoader(QList<Directory> directories, TorrentManager &engine, ListedFiles &published,
                    CreationQueue &queue, HashCheckQueue &checks, QObject *parent = nullptr);
    // Stops the reading thread; files handed to the engine and not joined yet are not
    // announced.
    ~CatalogueLoader() override;

    // The first slice runs in the next turn of the event loop.
    void start();
    // Every file has its row and is published or queued (and may still be joining the engine).
    bool isListed() const { return listedAll; }
    // Lists everything left within this call, for an operation that must see the whole
    // catalogue; the files handed to the engine are announced in later turns as they join.
    void listNow();
    // The info-hashes of the files published so far, in load order.
    QList<lt::sha1_hash> reseeded() const { return reseededHashes; }
    // The paths of the directories not read whole, worth scanning again.
    QStringList readInPart() const;

signals:
    // Every file of the directory has its row.
    void directoryListed(QString key, QString dirPath);
    // Every file of the load has (once).
    void listed();
    // A file has joined the engine and is seeded: number is its info-hash as 40 upper-case
    // hexadecimal digits, torrent the .torrent's path, movie the media file's, identity the
    // media file's as the load found it.
    void torrentJoined(QString number, QString torrent, QString movie, FileIdentity identity);
    // Every file handed to the engine has joined it (or the engine has not reported any for
    // half a minute): the load is over. Emitted from a turn of its own, never from listNow().
    void finished();

private:
    struct LoadedFile;

    // The files of every directory in load order, and the reading thread started on them.
    void prepareFiles();
    void turn();
    // Gives the next slice of files their rows and publishes or queues them; on the last,
    // the load is listed.
    void listSlice();
    // Emits directoryListed for every directory whose files are all in, up to the next
    // that has files left; lists the load after the last.
    void passListedDirectories();
    void takeFiles(FileTreeModel *model, int from, int to);
    // The entry that read the file's .torrent: the first of the file's listings.
    LoadedFile &origin(LoadedFile &file);
    void settle(FileTreeModel *model, LoadedFile &file);
    // A file whose .torrent no longer vouches for it goes to a creation or a check; false
    // when it is published as it is.
    bool republish(const LoadedFile &file, const LoadedFile &read);
    // Takes the files that joined the engine since the last call and announces those joined
    // so far while the turn is short.
    void announceJoined(const QElapsedTimer &turn);

    QList<Directory> directories;
    TorrentManager &engine;
    ListedFiles &published;
    CreationQueue &queue;
    HashCheckQueue &checks;
    std::vector<LoadedFile> files;
    // Where the files of each directory end in files.
    std::vector<int> directoryEnds;
    int nextDirectory = 0;
    int nextFile = 0;
    bool listedAll = false;
    // Declared after files: it stops before they go.
    std::unique_ptr<OrderedPreparer> reader;
    struct Joined
    {
        lt::sha1_hash hash;
        QString torrentPath;
        QString mediaPath;
        FileIdentity identity;
    };
    // The files handed to the engine and not joined yet.
    std::map<lt::sha1_hash, QList<Joined>> joining;
    // Joined and seeded, not announced yet.
    std::deque<Joined> announcing;
    QList<lt::sha1_hash> reseededHashes;
    QElapsedTimer sinceJoined;
    QTimer turns;
};
