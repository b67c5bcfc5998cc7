#include "engine/StatusCache.h"

#include "engine/MovieFilePrivate.h"
#include "engine/TorrentRegistry.h"

#include <QThreadPool>

#include <libtorrent/session.hpp>

#include <algorithm>
#include <memory>

namespace {

// How often the pump asks the session for the statuses that changed. The session takes
// its figures once a second; asking more often only splits the same changes.
constexpr auto kStatusPostInterval = std::chrono::milliseconds(500);
// A torrent with peers that the session has not reported for this long is asked for
// directly: the session reports a torrent while data moves, not when a peer sits idle or
// the last bytes of a rate have gone.
constexpr auto kStatusStaleAfter = std::chrono::seconds(2);

// The library stops updating a torrent's rates once its last peer has gone, so the last
// rate would stand for good.
void clearRatesWithoutPeers(lt::torrent_status &status)
{
    if (status.num_peers == 0) {
        status.upload_rate = status.download_rate = 0;
        status.upload_payload_rate = status.download_payload_rate = 0;
    }
}

// The statuses of the torrents in the list, from the session in one round trip.
void refreshStatuses(lt::session &session, std::vector<lt::torrent_status> &statuses)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    session.refresh_torrent_status(&statuses, StatusCache::kStatusFlags);
#pragma GCC diagnostic pop
}

} // namespace

StatusCache::StatusCache(lt::session &torrentSession, const TorrentRegistry &movies, QThreadPool &questions)
    : session(torrentSession)
    , registry(movies)
    , worker(questions)
{
}

std::vector<StatusCache::MovieStatus> StatusCache::statuses(lt::status_flags_t flags, const StatusFilter &keep) const
{
    if ((flags & ~kStatusFlags) != lt::status_flags_t{})
        return queried(flags, keep);
    fill();
    std::vector<MovieStatus> result;
    for (const auto &[hash, movie] : registry.movies()) {
        const auto cached = cache.find(hash);
        if (cached != cache.end() && (!keep || keep(cached->second.status)))
            result.push_back(movieStatusOf(hash, *movie, cached->second.status));
    }
    return result;
}

// Flags the cache does not hold: one round trip to the network thread for all torrents
// rather than one per handle.
std::vector<StatusCache::MovieStatus> StatusCache::queried(lt::status_flags_t flags, const StatusFilter &keep) const
{
    std::vector<lt::torrent_status> all;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    session.get_torrent_status(&all, [](const lt::torrent_status &) { return true; }, flags);
#pragma GCC diagnostic pop
    std::unordered_map<lt::sha1_hash, lt::torrent_status *> byHash;
    byHash.reserve(all.size());
    for (lt::torrent_status &status : all)
        byHash.emplace(status.info_hashes.v1, &status);
    std::vector<MovieStatus> result;
    for (const auto &[hash, movie] : registry.movies()) {
        const auto found = byHash.find(hash);
        if (found == byHash.end())
            continue;
        lt::torrent_status &status = *found->second;
        clearRatesWithoutPeers(status);
        if (!keep || keep(status))
            result.push_back({hash, movie->movieInfo().path, std::move(status)});
    }
    return result;
}

std::vector<StatusCache::MovieStatus> StatusCache::changedStatuses(quint64 &mark) const
{
    fill();
    std::vector<MovieStatus> result;
    quint64 newest = mark;
    for (const auto &[hash, movie] : registry.movies()) {
        const auto cached = cache.find(hash);
        if (cached == cache.end() || cached->second.change <= mark)
            continue;
        result.push_back(movieStatusOf(hash, *movie, cached->second.status));
        newest = std::max(newest, cached->second.change);
    }
    mark = newest;
    return result;
}

std::vector<StatusCache::MovieStatus> StatusCache::statusesOf(const QList<lt::sha1_hash> &hashes) const
{
    fill();
    std::vector<MovieStatus> result;
    result.reserve(std::size_t(hashes.size()));
    for (const lt::sha1_hash &hash : hashes) {
        const MovieFilePrivate *movie = registry.movie(hash);
        const auto cached = cache.find(hash);
        if (movie && cached != cache.end())
            result.push_back(movieStatusOf(hash, *movie, cached->second.status));
    }
    return result;
}

StatusCache::MovieStatus StatusCache::movieStatusOf(const lt::sha1_hash &hash, const MovieFilePrivate &movie,
                                                    const lt::torrent_status &status) const
{
    return {hash, movie.movieInfo().path, status};
}

void StatusCache::take(std::vector<lt::torrent_status> &reported)
{
    const Clock::time_point now = Clock::now();
    for (lt::torrent_status &status : reported)
        cacheStatus(status.info_hashes.v1, std::move(status), now);
}

void StatusCache::cacheStatus(const lt::sha1_hash &hash, lt::torrent_status &&status, Clock::time_point taken) const
{
    if (!registry.movie(hash))
        return;
    clearRatesWithoutPeers(status);
    if (status.num_peers > 0)
        withPeers.insert(hash);
    else
        withPeers.erase(hash);
    CachedStatus &entry = cache[hash];
    entry.status = std::move(status);
    entry.taken = taken;
    entry.change = ++changes;
}

void StatusCache::fill() const
{
    // The cache holds registered torrents only, so equal sizes mean nothing is missing.
    if (cache.size() == registry.movies().size())
        return;
    const Clock::time_point now = Clock::now();
    std::vector<lt::torrent_status> wanted;
    std::vector<lt::sha1_hash> hashes;
    for (const auto &[hash, movie] : registry.movies()) {
        if (cache.count(hash) != 0)
            continue;
        wanted.emplace_back();
        wanted.back().handle = movie->handle();
        hashes.push_back(hash);
    }
    refreshStatuses(session, wanted);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A torrent that has left the session meanwhile comes back untouched.
        if (wanted[i].info_hashes.v1 == hashes[i])
            cacheStatus(hashes[i], std::move(wanted[i]), now);
    }
}

void StatusCache::tick()
{
    const Clock::time_point now = Clock::now();
    if (now - lastUpdatePost < kStatusPostInterval)
        return;
    session.post_torrent_updates(kStatusFlags);
    lastUpdatePost = now;
    refreshStale();
}

// The session reports (post_torrent_updates) only the torrents whose figures moved in its
// last second: an idle peer, or the peer count of a torrent whose rate has just fallen to
// nothing, stays as last reported. Those few torrents are asked for on the worker; the
// thousands of idle seeds cost nothing, and the window never waits for the session.
void StatusCache::refreshStale()
{
    if (refreshPending)
        return;
    const Clock::time_point now = Clock::now();
    auto wanted = std::make_shared<std::vector<lt::torrent_status>>();
    auto hashes = std::make_shared<std::vector<lt::sha1_hash>>();
    for (const lt::sha1_hash &hash : withPeers) {
        const auto cached = cache.find(hash);
        if (cached == cache.end() || now - cached->second.taken < kStatusStaleAfter)
            continue;
        wanted->emplace_back();
        wanted->back().handle = cached->second.status.handle;
        hashes->push_back(hash);
    }
    if (wanted->empty())
        return;
    refreshPending = true;
    worker.start([this, wanted, hashes] {
        const Clock::time_point taken = Clock::now();
        refreshStatuses(session, *wanted);
        QMetaObject::invokeMethod(
            this, [this, wanted, hashes, taken] { takeRefreshed(*wanted, *hashes, taken); }, Qt::QueuedConnection);
    });
}

void StatusCache::takeRefreshed(std::vector<lt::torrent_status> &refreshed, const std::vector<lt::sha1_hash> &hashes,
                                Clock::time_point taken)
{
    refreshPending = false;
    for (std::size_t i = 0; i < refreshed.size(); ++i) {
        const auto cached = cache.find(hashes[i]);
        // Left meanwhile, or reported by the session since.
        if (refreshed[i].info_hashes.v1 != hashes[i] || cached == cache.end() || cached->second.taken > taken)
            continue;
        cacheStatus(hashes[i], std::move(refreshed[i]), taken);
    }
}

void StatusCache::forget(const lt::sha1_hash &hash)
{
    cache.erase(hash);
    withPeers.erase(hash);
}
