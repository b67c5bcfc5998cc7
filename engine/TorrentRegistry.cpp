/*
 * Tracks torrents in one map of movie holders and three sets, all keyed by the v1 info-hash. The
 * books are ended separately: unregister() touches only the map, leave() only the download and
 * metadata sets, and a removal mark stays until keepBooks() meets the alert that confirms it.
 */
#include "engine/TorrentRegistry.h"

#include "engine/MovieFilePrivate.h"

#include <libtorrent/alert_types.hpp>

TorrentRegistry::TorrentRegistry() = default;

TorrentRegistry::~TorrentRegistry() = default;

bool TorrentRegistry::registerMovie(std::shared_ptr<MovieFilePrivate> movie)
{
    if (movie->movieIndex() < 0)
        return false;
    // The hash must be read before the move below, which leaves the pointer empty.
    const lt::sha1_hash hash = movie->handle().info_hashes().v1;
    registered[hash] = std::move(movie);
    ++changes;
    return true;
}

lt::torrent_handle TorrentRegistry::unregister(const lt::sha1_hash &hash)
{
    const auto entry = registered.find(hash);
    if (entry == registered.end())
        return {};
    // Taken before the erase, which destroys the holder if the registry had the last reference to
    // it.
    const lt::torrent_handle handle = entry->second->handle();
    registered.erase(entry);
    ++changes;
    return handle;
}

MovieFilePrivate *TorrentRegistry::movie(const lt::sha1_hash &hash) const
{
    const auto entry = registered.find(hash);
    return entry == registered.end() ? nullptr : entry->second.get();
}

void TorrentRegistry::leave(const lt::sha1_hash &hash)
{
    downloads.erase(hash);
    // A torrent removed while it waited for its metadata will get none: without this the
    // same link would be refused ("Torrent adding...") until a restart.
    pendingMetadata.erase(hash);
}

void TorrentRegistry::keepBooks(const std::vector<lt::alert *> &alerts)
{
    for (lt::alert *alert : alerts) {
        // The removal alert carries the hashes itself, since its handle may no longer lead to a
        // torrent.
        if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert))
            removing.erase(removed->info_hashes.v1);
        else if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert))
            pendingMetadata.erase(metadata->handle.info_hashes().v1);
    }
}

QList<lt::sha1_hash> TorrentRegistry::hashes() const
{
    QList<lt::sha1_hash> hashes;
    hashes.reserve(qsizetype(registered.size()));
    for (const auto &movie : registered)
        hashes.append(movie.first);
    return hashes;
}
