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
// Up to this many torrents not cached yet are asked for before an answer; more are left to
// the session's reports (a round trip to a session busy adding thousands took a second).
constexpr std::size_t kFillLimit = 64;
// At most this many torrents are asked for in one refresh on the worker.
constexpr std::size_t kRefreshLimit = 4096;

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
    const auto first = std::upper_bound(changeLog.begin(), changeLog.end(), mark,
                                        [](quint64 value, const auto &entry) { return value < entry.first; });
    for (auto entry = first; entry != changeLog.end(); ++entry) {
        const auto cached = cache.find(entry->second);
        if (cached == cache.end() || cached->second.change != entry->first)
            continue;
        if (const MovieFilePrivate *movie = registry.movie(entry->second))
            result.push_back(movieStatusOf(entry->second, *movie, cached->second.status));
    }
    if (!changeLog.empty())
        mark = std::max(mark, changeLog.back().first);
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
    const auto [entryAt, added] = cache.try_emplace(hash);
    CachedStatus &entry = entryAt->second;
    if (!added)
        count(entry.status, -1);
    count(status, 1);
    entry.status = std::move(status);
    entry.taken = taken;
    entry.change = ++changes;
    uncached.erase(hash);
    changeLog.emplace_back(entry.change, hash);
    compactChanges();
}

void StatusCache::compactChanges() const
{
    // Rebuilt from the cache once most of the log is stale: amortized, a change costs a
    // constant, and the log holds at most about two entries per torrent.
    if (changeLog.size() <= 2 * cache.size() + 1024)
        return;
    std::vector<std::pair<quint64, lt::sha1_hash>> current;
    current.reserve(cache.size());
    for (const auto &[hash, entry] : cache)
        current.emplace_back(entry.change, hash);
    std::sort(current.begin(), current.end());
    changeLog.assign(current.begin(), current.end());
}

void StatusCache::fill() const
{
    if (uncached.empty() || uncached.size() > kFillLimit)
        return;
    const Clock::time_point now = Clock::now();
    std::vector<lt::torrent_status> wanted;
    std::vector<lt::sha1_hash> hashes;
    for (const lt::sha1_hash &hash : uncached) {
        const MovieFilePrivate *movie = registry.movie(hash);
        if (!movie)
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
    // Torrents too many to be asked for before an answer, and not reported yet (a report that
    // came before their registration was dropped), are asked for here, a bounded share a tick.
    if (uncached.size() > kFillLimit) {
        for (const lt::sha1_hash &hash : uncached) {
            if (hashes->size() >= kRefreshLimit)
                break;
            if (const MovieFilePrivate *movie = registry.movie(hash)) {
                wanted->emplace_back();
                wanted->back().handle = movie->handle();
                hashes->push_back(hash);
            }
        }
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
        const bool known = cached != cache.end() || uncached.count(hashes[i]) != 0;
        // Left meanwhile, or reported by the session since.
        if (refreshed[i].info_hashes.v1 != hashes[i] || !known
            || (cached != cache.end() && cached->second.taken > taken))
            continue;
        cacheStatus(hashes[i], std::move(refreshed[i]), taken);
    }
}

void StatusCache::expect(const lt::sha1_hash &hash)
{
    forget(hash);
    uncached.insert(hash);
}

void StatusCache::forget(const lt::sha1_hash &hash)
{
    uncached.erase(hash);
    const auto cached = cache.find(hash);
    if (cached == cache.end())
        return;
    count(cached->second.status, -1);
    cache.erase(cached);
    withPeers.erase(hash);
}

void StatusCache::count(const lt::torrent_status &status, int sign) const
{
    sums.uploadRate += sign * qint64(status.upload_payload_rate);
    sums.downloadRate += sign * qint64(status.download_payload_rate);
    sums.uploaded += sign * status.total_payload_upload;
    sums.downloaded += sign * status.total_payload_download;
    sums.peers += sign * qint64(status.num_peers);
}
