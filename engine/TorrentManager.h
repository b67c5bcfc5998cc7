#pragma once

#include "engine/PeerLists.h"
#include "engine/SeedPipeline.h"
#include "engine/StatusCache.h"
#include "engine/TorrentRegistry.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <libtorrent/alert.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ApplicationSettings;
class MovieFilePrivate;
class QThreadPool;
class QTimer;
class TorrentManagerPrivate;
class WebSeedMetadata;

Q_DECLARE_METATYPE(lt::sha1_hash)
Q_DECLARE_METATYPE(lt::torrent_handle)

// The torrent engine: one BitTorrent session that seeds the published files and downloads
// what links name, the registry of movie torrents (those with metadata and a movie file),
// and the 800 ms alert pump that drives the slots below. Its files live in the data folder
// "metadata" of the program folder. Failures come back as invalid handles or false, with a
// debug line; nothing is thrown. GUI thread only.
//
// The facade over the engine's parts: the session with its files (TorrentManagerPrivate,
// ResumeDataStore), the books on its torrents (TorrentRegistry), the status cache
// (StatusCache), the bulk-add pipeline of addLater (SeedPipeline), the peer lists
// (PeerLists) and the metadata fetched from web seeds (WebSeedMetadata).
class TorrentManager : public QObject
{
    Q_OBJECT

public:
    using SessionTuning = std::function<void(lt::settings_pack &)>;

    // Creates the session (nothing listens before startSession) with its files in the
    // settings' metadataDir() and the download folder downloadDir(), read once; both are
    // created when missing. The per-file limits and the media suffixes are read from the
    // settings whenever they are needed, so the settings must outlive the engine. tune,
    // when given, adjusts the session settings last, here and at every startSession: tests
    // and benchmarks keep their sessions on loopback without DHT, local discovery, UPnP or
    // NAT-PMP with it.
    explicit TorrentManager(const ApplicationSettings &settings, SessionTuning tune = {}, QObject *parent = nullptr);
    ~TorrentManager() override;

    // Applies the seeding settings and listens on all interfaces on the first free port of
    // ports.first ... ports.second. True, with the alert pump started, once the session
    // reports a listening TCP socket; false (and no pump) when no port of the range could
    // be bound. May be called again to repeat the whole setup.
    bool startSession(const std::pair<int, int> &ports);
    // Pauses everything, saves the resume data of every torrent that changed in this run,
    // then the session state. A seed that moved no payload has nothing to save: its
    // .resume (when it has one) stays as it is. Called once, at exit, before the engine is
    // deleted.
    void stopSession();
    // The settings in force in the session.
    lt::settings_pack sessionSettings() const;
    // The TCP port the session listens on; 0 when it does not listen.
    int listenPort() const;

    // Seeds a published file: the .torrent at torrentPath describing mediaPath, in seed
    // mode (pieces are verified when first requested), with the per-file limits of
    // applyFileLimits(). The handle of a torrent already in
    // the session comes back unchanged. Invalid handle when a file is missing or the
    // .torrent does not load. A seeded file's .torrent is the published one: the data
    // folder gets no copy of it.
    lt::torrent_handle add(const QString &torrentPath, const QString &mediaPath);
    // The same for many files at once (a catalogue that re-seeds thousands at start): info
    // is the parsed .torrent, and the call does not wait for the session. The torrent
    // joins a moment later; takeJoinedSeeds() then reports it, registered (or refused).
    // False, with nothing to wait for, when the media file is missing or info is invalid.
    // A torrent already on its way is not added twice (true).
    bool addLater(std::shared_ptr<lt::torrent_info> info, const QString &mediaPath);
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
    // A published file's .torrent names new web seeds (its url-list was rewritten).
    struct WebSeedChange
    {
        lt::sha1_hash hash;
        QByteArray torrentData;        // the .torrent's bytes now
        std::vector<std::string> urls; // its web seeds now, in order
    };
    // The engine's parts follow: the copy of each .torrent in the data folder is written
    // again where it differs, and each torrent in the session gets exactly these web seeds
    // (asked of the session away from the GUI thread), so that its next resume data saves
    // them. Torrents the engine does not seed are left alone.
    void changeWebSeeds(const std::vector<WebSeedChange> &changes);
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

    using MovieStatus = StatusCache::MovieStatus;
    using StatusFilter = StatusCache::StatusFilter;
    // The status of every registered movie torrent that keep (when given) accepts, in
    // torrents() order; flags as for torrent_handle::status(). With no flags beyond
    // kStatusFlags the statuses come from the engine's status cache (StatusCache says how
    // fresh they are); other flags cost one query of the whole session.
    std::vector<MovieStatus> movieStatuses(lt::status_flags_t flags = {}, const StatusFilter &keep = {}) const;
    // The cached statuses (as above) of the registered movie torrents that changed after
    // mark (0: all of them); mark becomes the newest change returned. A page that keeps
    // rows calls it at every refresh and touches only the rows that changed.
    std::vector<MovieStatus> changedMovieStatuses(quint64 &mark) const;
    using MovieTotals = StatusCache::Totals;
    // The rates, payload totals and peers of all registered movie torrents together, kept up
    // to date as their statuses come in: costs nothing at any number of torrents.
    const MovieTotals &movieTotals() const { return statusCache->totals(); }
    // The cached statuses of the given torrents that are registered, in the given order.
    std::vector<MovieStatus> movieStatusesOf(const QList<lt::sha1_hash> &hashes) const;
    // Changes whenever a movie torrent joins or leaves the registry: torrents() is the same
    // list while it stays the same.
    quint64 registryVersion() const { return registry.version(); }
    // The flags the status cache holds.
    static constexpr lt::status_flags_t kStatusFlags = StatusCache::kStatusFlags;
    using MoviePeers = PeerLists::MoviePeers;
    // Collects the peer lists of the registered movie torrents that have peers, in
    // torrents() order, away from the GUI thread. done runs later on the GUI thread,
    // unless context has been deleted by then. A torrent that left meanwhile has no peers.
    void collectPeers(QObject *context, std::function<void(std::vector<MoviePeers> &)> done);
    // The session's counters and gauges by their library names (lt::session_stats_metrics(),
    // "net.sent_payload_bytes" ...), as the last report gave them: each alert pump asks
    // for a new one, so they are at most a pump old. -1 for a name the library does not know,
    // 0 before the first report.
    std::vector<std::int64_t> sessionCounters(const std::vector<std::string> &names) const;
    // The country of a peer of the peer list, as a lower-case two-letter code ("de");
    // empty when unknown.
    QString peerCountry(const lt::peer_info &peer) const;
    // The same for any address (an HTTP client's, say).
    QString addressCountry(const boost::asio::ip::address &address) const;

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
    // A torrent of addLater that the session reports: registered, removed again or refused.
    void seedJoined(const lt::add_torrent_alert &alert);
    // Whether it seeds now.
    bool joinSeed(const lt::add_torrent_alert &alert, const lt::sha1_hash &hash, const SeedPipeline::Seed &seed);

    // Registers the torrent of the holder when it has a movie; false when it has none.
    bool registerMovie(std::shared_ptr<MovieFilePrivate> movie);
    // Registers a torrent added in seed mode, every piece present.
    void registerSeed(const lt::torrent_handle &handle, const lt::torrent_info &info, const QString &saveFolder);
    void handleAlerts(std::vector<lt::alert *> &alerts);

    const ApplicationSettings &settings;
    // Each member is declared after what it uses, so that it goes first.
    std::unique_ptr<TorrentManagerPrivate> d;
    TorrentRegistry registry;
    // One thread for the questions to the session that the GUI thread must not wait for:
    // the peer lists of collectPeers and the stale statuses.
    std::unique_ptr<QThreadPool> worker;
    std::unique_ptr<StatusCache> statusCache;
    std::unique_ptr<PeerLists> peerLists;
    std::unique_ptr<SeedPipeline> seeds;
    std::unique_ptr<WebSeedMetadata> webSeedMetadata;
    QTimer *timer = nullptr;
    // Pumps alerts often while torrents of addLater are on their way.
    QTimer *joinPump = nullptr;
    QStringList announceList;
    QString downloadDir;
    // The values of the last session stats report, by metric index.
    std::vector<std::int64_t> lastCounters;
};

