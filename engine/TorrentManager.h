#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <libtorrent/alert.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class MovieFilePrivate;
class QNetworkAccessManager;
class QNetworkReply;
class QThreadPool;
class QTimer;
class TorrentManagerPrivate;

Q_DECLARE_METATYPE(lt::sha1_hash)
Q_DECLARE_METATYPE(lt::torrent_handle)

// The torrent engine: one BitTorrent session that seeds the published files and downloads
// what links name, the registry of movie torrents (those with metadata and a movie file),
// and the 800 ms alert pump that drives the slots below. Its files live in the data folder
// "metadata" of the program folder. Failures come back as invalid handles or false, with a
// debug line; nothing is thrown. GUI thread only.
//
// Single object: instance() creates it on first use; start-up deletes it at exit.
class TorrentManager : public QObject
{
    Q_OBJECT

public:
    static TorrentManager *instance();
    ~TorrentManager() override;

    // Adjusts the session settings last, at creation and at every startSession. Tests and
    // benchmarks use it to keep their sessions on loopback without DHT, local discovery,
    // UPnP or NAT-PMP. Takes effect for engines created afterwards.
    static void setSessionOverrides(std::function<void(lt::settings_pack &)> overrides);

    // Applies the seeding settings and listens on all interfaces on the first free port of
    // ports.first ... ports.second. True, with the alert pump started, once the session
    // reports a listening TCP socket; false (and no pump) when no port of the range could
    // be bound. May be called again to repeat the whole setup.
    bool startSession(const std::pair<int, int> &ports);
    // Pauses everything, saves the resume data of every torrent that needs it, then the
    // session state. Called once, at exit, before the engine is deleted.
    void stopSession();
    // The settings in force in the session.
    lt::settings_pack sessionSettings() const;
    // The TCP port the session listens on; 0 when it does not listen.
    int listenPort() const;

    // Seeds a published file: the .torrent at torrentPath describing mediaPath, in seed
    // mode (pieces are verified when first requested), with the per-file limits of
    // applyFileLimits(). The handle of a torrent already in
    // the session comes back unchanged. Invalid handle when a file is missing or the
    // .torrent does not load.
    lt::torrent_handle add(const QString &torrentPath, const QString &mediaPath);
    // The same for many files at once (a catalogue that re-seeds thousands at start): info
    // is the parsed .torrent, torrentData (when given) the bytes it was parsed from, and the
    // call does not wait for the session. The torrent
    // joins a moment later; takeJoinedSeeds() then reports it, registered (or refused).
    // False, with nothing to wait for, when the media file is missing or info is invalid.
    // A torrent already on its way is not added twice (true).
    bool addLater(std::shared_ptr<lt::torrent_info> info, const QString &mediaPath,
                  const QByteArray &torrentData = {});
    // The torrents of addLater that joined the session since the last call, in the order
    // they joined: info-hash and whether it is seeded now (a torrent the session had
    // already counts as seeded). When none is ready while some are on their way, waits up
    // to wait for the session to report.
    std::vector<std::pair<lt::sha1_hash, bool>> takeJoinedSeeds(std::chrono::milliseconds wait);
    // How many torrents of addLater have not joined yet.
    int pendingSeedCount() const;
    // Gives every seeded torrent (every torrent but those open() downloads) the per-file
    // limits of the settings: singleFileUploadLimit (KB/s) as its upload rate limit,
    // singleFileConnectionsLimit as its connection limit and singleFileSourceLimit as its
    // upload-slot limit; 0 is no limit. add() gives them to each torrent it adds; the
    // options page calls this when its options are applied.
    void applyFileLimits();
    // Downloads into the download folder, limited to 5 connections, 5 upload slots and
    // 20480 bytes/s upload. metadata may know only the info-hash (a magnet link); such a
    // torrent waits for its metadata, fetched from the peers or from the "/TORRENT"
    // address of its first web seed. saveCopy writes the .torrent copy. Invalid handle
    // while a removal of the same torrent or its metadata is pending.
    lt::torrent_handle open(const lt::torrent_info &metadata, bool saveCopy);
    // A magnet link (any letter case of "magnet:") or the path of a .torrent file; the
    // default trackers are added when it names none.
    lt::torrent_handle openLink(const QString &link);
    // Removes a torrent and its two files in the data folder; options 1 also deletes the
    // data. The info-hash is refused by open and remove until the session confirms.
    void remove(const lt::sha1_hash &hash, int options);
    // Any torrent of the session, registered or not.
    lt::torrent_handle findTorrent(const lt::sha1_hash &hash) const;
    // The registered movie torrent, else an invalid handle.
    lt::torrent_handle handle(const lt::sha1_hash &hash) const;
    // The info-hashes of all registered movie torrents, in unsigned byte order.
    QList<lt::sha1_hash> torrents() const;

    // A registered movie torrent as the pages show it.
    struct MovieStatus
    {
        lt::sha1_hash hash;
        QString moviePath; // the movie file's full path, native separators
        lt::torrent_status status;
    };
    using StatusFilter = std::function<bool(const lt::torrent_status &)>;
    // The status of every registered movie torrent that keep (when given) accepts, in
    // torrents() order; flags as for torrent_handle::status(). The rates of a torrent
    // without peers read 0. With no flags beyond kStatusFlags the statuses come from the
    // engine's status cache: the pump receives the statuses of the torrents that changed
    // (about a second old at most) and has a torrent with peers that the session has not
    // reported for two seconds asked for again (about three seconds old at most); only
    // torrents not cached yet are asked for before the answer. Other flags cost one query
    // of the whole session.
    std::vector<MovieStatus> movieStatuses(lt::status_flags_t flags = {}, const StatusFilter &keep = {}) const;
    // The cached statuses (as above) of the registered movie torrents that changed after
    // mark (0: all of them); mark becomes the newest change returned. A page that keeps
    // rows calls it at every refresh and touches only the rows that changed.
    std::vector<MovieStatus> changedMovieStatuses(quint64 &mark) const;
    // The cached statuses of the given torrents that are registered, in the given order.
    std::vector<MovieStatus> movieStatusesOf(const QList<lt::sha1_hash> &hashes) const;
    // Changes whenever a movie torrent joins or leaves the registry: torrents() is the same
    // list while it stays the same.
    quint64 registryVersion() const { return registryChanges; }
    // The flags the status cache holds.
    static constexpr lt::status_flags_t kStatusFlags = lt::torrent_handle::query_accurate_download_counters;
    // The peers of a registered movie torrent.
    struct MoviePeers
    {
        lt::sha1_hash hash;
        QString moviePath; // as in MovieStatus
        std::vector<lt::peer_info> peers;
    };
    // Collects the peer lists of the registered movie torrents that have peers, in
    // torrents() order, away from the GUI thread: the session answers one torrent per round
    // trip, and hundreds of them would stall the window. done runs later on the GUI thread,
    // unless context has been deleted by then. A torrent that left meanwhile has no peers.
    void collectPeers(QObject *context, std::function<void(std::vector<MoviePeers> &)> done);
    // The country of a peer of the peer list, as a lower-case two-letter code ("de");
    // empty when unknown.
    QString peerCountry(const lt::peer_info &peer) const;

public slots:
    void trackersChanged(const QStringList &announceList);
    void timeout();
    void alertFilter(std::vector<lt::alert *> &alertDeque);
    void torrentPaused(const lt::sha1_hash &hashNumber);
    void torrentResumed(const lt::sha1_hash &hashNumber);
    void torrentRemoved(const lt::sha1_hash &hashNumber);
    void pieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex);
    void readPieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex, const QByteArray &buffer);
    void metadataReceived(const lt::torrent_handle &handle);

private:
    // Per-torrent limits in the library's terms: bytes/s, connections, upload slots; -1 = none.
    struct FileLimits
    {
        int upload;
        int connections;
        int uploads;
    };
    static FileLimits fileLimits();
    // A torrent of addLater on its way into the session.
    struct PendingSeed
    {
        std::shared_ptr<const lt::torrent_info> info;
        QString saveFolder;
        QByteArray torrentData;
        // Removed before it joined: removed again as soon as it joins.
        bool removed = false;
        int removeOptions = 0;
    };
    // The add parameters of a seeded file: seed mode, running, with the per-file limits.
    static lt::add_torrent_params seedParams(std::shared_ptr<lt::torrent_info> info, const QString &saveFolder);
    void seedJoined(const lt::add_torrent_alert &alert);

    TorrentManager();
    // Registers the torrent of the holder when it has a movie; false when it has none.
    bool registerMovie(std::shared_ptr<MovieFilePrivate> movie);
    void handleAlerts(std::vector<lt::alert *> &alerts);
    // Pumps the session's alerts until they tell whether a TCP listen socket opened on a
    // port of the range, at most a few seconds.
    bool waitForListen(const std::pair<int, int> &ports);
    void fetchWebSeedMetadata(const lt::sha1_hash &hash, const QString &webSeed);
    void webSeedMetadataArrived(QNetworkReply *reply, const lt::sha1_hash &hash);
    // Gives the metadata to the torrent when it is the torrent's own.
    void setWebSeedMetadata(const lt::torrent_info &info, const lt::sha1_hash &hash);

    // The status cache: the last status of each registered movie torrent with the time it
    // was taken and the change number it got. About 0.6 KB per torrent.
    struct CachedStatus
    {
        lt::torrent_status status;
        std::chrono::steady_clock::time_point taken;
        quint64 change = 0;
    };
    // Keeps a status the session reported (unregistered torrents are left out).
    void cacheStatus(const lt::sha1_hash &hash, lt::torrent_status &&status,
                     std::chrono::steady_clock::time_point taken) const;
    // Asks the session, in one round trip, for the torrents not cached yet.
    void fillStatusCache() const;
    // Has the worker ask the session for the torrents with peers whose status is older
    // than the session's own reports would be; the answer joins the cache later.
    void refreshStaleStatuses();
    MovieStatus movieStatusOf(const lt::sha1_hash &hash, const MovieFilePrivate &movie,
                              const lt::torrent_status &status) const;
    // Forgets a torrent's status and counts the registry's change.
    void forgetStatus(const lt::sha1_hash &hash);

    std::unique_ptr<TorrentManagerPrivate> d;
    mutable std::unordered_map<lt::sha1_hash, CachedStatus> statusCache;
    mutable quint64 statusChanges = 0;
    // The cached torrents that have peers: the only ones whose status can go stale.
    mutable std::unordered_set<lt::sha1_hash> withPeers;
    bool staleRefreshPending = false;
    quint64 registryChanges = 0;
    std::chrono::steady_clock::time_point lastUpdatePost;
    QTimer *timer = nullptr;
    QStringList announceList;
    std::map<lt::sha1_hash, std::shared_ptr<MovieFilePrivate>> movies;
    QString downloadDir;
    // The torrents open() added: downloads keep their own limits.
    std::set<lt::sha1_hash> downloads;
    std::map<lt::sha1_hash, PendingSeed> pendingSeeds;
    std::vector<std::pair<lt::sha1_hash, bool>> joinedSeeds;
    // Pumps alerts often while torrents of addLater are on their way.
    QTimer *joinPump = nullptr;
    // The alert queue's size as addLater last set or read it; 0 before the first.
    int alertQueueCapacity = 0;
    QNetworkAccessManager *network = nullptr;
    // One thread for the questions to the session that the GUI thread must not wait for:
    // the peer lists of collectPeers and the stale statuses.
    std::unique_ptr<QThreadPool> worker;
};

// The web seed a link carries after "&http_seed=" (taken as is, up to the end of the
// link), or a null text.
QString parseHttpSeed(const QString &link);
