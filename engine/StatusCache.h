#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class MovieFilePrivate;
class QThreadPool;
class TorrentRegistry;

// The last status of every registered movie torrent, as the pages and the shell show it.
// The session reports the statuses of the torrents that changed (about a second old at
// most); a torrent with peers that the session has not reported for two seconds is asked
// for again on the worker thread (about three seconds old at most); a few torrents not
// cached yet are asked for before an answer, many (a load of thousands) are left to the
// session's next report, which comes within a second. The rates of a torrent without
// peers read 0. About 0.6 KB per torrent. GUI thread only.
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
    // The sums over every cached status, kept up to date as statuses come and go.
    struct Totals
    {
        qint64 uploadRate = 0;   // payload bytes per second
        qint64 downloadRate = 0;
        qint64 uploaded = 0;     // payload bytes since the torrents joined the session
        qint64 downloaded = 0;
        qint64 peers = 0;

        bool operator==(const Totals &) const = default;
    };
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
    // of them), the oldest change first; mark becomes the newest change returned. Costs
    // what changed, not what is cached.
    std::vector<MovieStatus> changedStatuses(quint64 &mark) const;
    // The cached statuses of the given torrents that are registered, in the given order.
    std::vector<MovieStatus> statusesOf(const QList<lt::sha1_hash> &hashes) const;

    // The sums over the cached statuses of the registered movie torrents (those not cached
    // yet count as idle: they have just joined). Costs nothing, whatever the number of
    // torrents: it never asks the session.
    const Totals &totals() const { return sums; }

    // Takes the statuses the session reported (a state update).
    void take(std::vector<lt::torrent_status> &reported);
    // A tick of the alert pump: asks the session for the statuses that changed, at most
    // every 500 ms (the answer comes as a state update), and has stale ones refreshed.
    void tick();
    // Forgets a torrent's status: it left the registry.
    void forget(const lt::sha1_hash &hash);
    // A torrent joined the registry (again): its status is to be had anew.
    void expect(const lt::sha1_hash &hash);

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
    // Asks the session, in one round trip, for the torrents not cached yet when they are few.
    void fill() const;
    // Drops the entries of the change log that later changes replaced.
    void compactChanges() const;
    // Has the worker ask the session for the torrents with peers whose status is older
    // than the session's own reports would be, and for a share of the torrents not cached
    // yet when they are too many for fill(); the answer joins the cache later.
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
    // Adds (sign 1) or takes away (sign -1) a status's share of the totals.
    void count(const lt::torrent_status &status, int sign) const;

    mutable std::unordered_map<lt::sha1_hash, CachedStatus> cache;
    mutable Totals sums;
    mutable quint64 changes = 0;
    // Every change in order (change, torrent); an entry whose torrent changed again since,
    // or left, is stale and skipped.
    mutable std::deque<std::pair<quint64, lt::sha1_hash>> changeLog;
    // Registered torrents without a cached status yet.
    mutable std::unordered_set<lt::sha1_hash> uncached;
    // The cached torrents that have peers: the only ones whose status can go stale.
    mutable std::unordered_set<lt::sha1_hash> withPeers;
    bool refreshPending = false;
    Clock::time_point lastUpdatePost;
};
