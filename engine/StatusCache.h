#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class MovieFilePrivate;
class QThreadPool;
class TorrentRegistry;

// The last status of every registered movie torrent, as the pages and the shell show it.
// The session reports the statuses of the torrents that changed (about a second old at
// most); a torrent with peers that the session has not reported for two seconds is asked
// for again on the worker thread (about three seconds old at most); only torrents not
// cached yet are asked for before an answer. The rates of a torrent without peers read 0.
// About 0.6 KB per torrent. GUI thread only.
class StatusCache : public QObject
{
public:
    // A registered movie torrent as the pages show it.
    struct MovieStatus
    {
        lt::sha1_hash hash;
        QString moviePath; // the movie file's full path, native separators
        lt::torrent_status status;
    };
    using StatusFilter = std::function<bool(const lt::torrent_status &)>;
    // The flags the cache holds.
    static constexpr lt::status_flags_t kStatusFlags = lt::torrent_handle::query_accurate_download_counters;

    // The questions that must not hold up the GUI thread go to worker, which must finish
    // its work before the cache goes.
    StatusCache(lt::session &session, const TorrentRegistry &registry, QThreadPool &worker);

    // The status of every registered movie torrent that keep (when given) accepts, in the
    // registry's order; flags as for torrent_handle::status(). With no flags beyond
    // kStatusFlags the statuses come from the cache; other flags cost one query of the
    // whole session.
    std::vector<MovieStatus> statuses(lt::status_flags_t flags, const StatusFilter &keep) const;
    // The cached statuses of the registered movie torrents that changed after mark (0: all
    // of them); mark becomes the newest change returned.
    std::vector<MovieStatus> changedStatuses(quint64 &mark) const;
    // The cached statuses of the given torrents that are registered, in the given order.
    std::vector<MovieStatus> statusesOf(const QList<lt::sha1_hash> &hashes) const;

    // Takes the statuses the session reported (a state update).
    void take(std::vector<lt::torrent_status> &reported);
    // A tick of the alert pump: asks the session for the statuses that changed, at most
    // every 500 ms (the answer comes as a state update), and has stale ones refreshed.
    void tick();
    // Forgets a torrent's status: it left the registry, or joined it again.
    void forget(const lt::sha1_hash &hash);

private:
    using Clock = std::chrono::steady_clock;
    struct CachedStatus
    {
        lt::torrent_status status;
        Clock::time_point taken;
        quint64 change = 0;
    };
    // Keeps a status the session reported (unregistered torrents are left out).
    void cacheStatus(const lt::sha1_hash &hash, lt::torrent_status &&status, Clock::time_point taken) const;
    // Asks the session, in one round trip, for the torrents not cached yet.
    void fill() const;
    // Has the worker ask the session for the torrents with peers whose status is older
    // than the session's own reports would be; the answer joins the cache later.
    void refreshStale();
    void takeRefreshed(std::vector<lt::torrent_status> &refreshed, const std::vector<lt::sha1_hash> &hashes,
                       Clock::time_point taken);
    // Every torrent of the session that the registry holds, asked for with flags.
    std::vector<MovieStatus> queried(lt::status_flags_t flags, const StatusFilter &keep) const;
    MovieStatus movieStatusOf(const lt::sha1_hash &hash, const MovieFilePrivate &movie,
                              const lt::torrent_status &status) const;

    lt::session &session;
    const TorrentRegistry &registry;
    QThreadPool &worker;
    mutable std::unordered_map<lt::sha1_hash, CachedStatus> cache;
    mutable quint64 changes = 0;
    // The cached torrents that have peers: the only ones whose status can go stale.
    mutable std::unordered_set<lt::sha1_hash> withPeers;
    bool refreshPending = false;
    Clock::time_point lastUpdatePost;
};
