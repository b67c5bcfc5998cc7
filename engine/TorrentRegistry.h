#pragma once

#include <QList>
#include <QtGlobal>

#include <libtorrent/alert.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class MovieFilePrivate;

// The engine's books on the torrents of its session: the registered movie torrents (those
// with metadata and a movie file) with the holders of their piece priorities, the torrents
// the engine downloads, the removals the session has not confirmed yet, and the torrents
// that wait for their metadata. It asks the session nothing. GUI thread only.
class TorrentRegistry
{
public:
    // Key order: the unsigned byte order of the info-hash.
    using Movies = std::map<lt::sha1_hash, std::shared_ptr<MovieFilePrivate>>;

    TorrentRegistry();
    ~TorrentRegistry();

    // Registers the holder's torrent, replacing an earlier entry; false, and nothing
    // registered, when it has no movie.
    bool registerMovie(std::shared_ptr<MovieFilePrivate> movie);
    // Ends the registration; the handle it had, or an invalid one when there was none.
    lt::torrent_handle unregister(const lt::sha1_hash &hash);
    // The registered holder, else nullptr.
    MovieFilePrivate *movie(const lt::sha1_hash &hash) const;
    const Movies &movies() const { return registered; }
    // The registered movies' info-hashes.
    QList<lt::sha1_hash> hashes() const;
    // Changes whenever a movie torrent joins or leaves.
    quint64 version() const { return changes; }

    void addDownload(const lt::sha1_hash &hash) { downloads.insert(hash); }
    bool isDownload(const lt::sha1_hash &hash) const { return downloads.count(hash) != 0; }

    void startRemoval(const lt::sha1_hash &hash) { removing.insert(hash); }
    bool isRemoving(const lt::sha1_hash &hash) const { return removing.count(hash) != 0; }

    void awaitMetadata(const lt::sha1_hash &hash) { pendingMetadata.insert(hash); }
    bool awaitsMetadata(const lt::sha1_hash &hash) const { return pendingMetadata.count(hash) != 0; }

    // A torrent on its way out is neither downloaded nor waiting for metadata any more.
    void leave(const lt::sha1_hash &hash);
    // The removals a batch confirms and the metadata it brings.
    void keepBooks(const std::vector<lt::alert *> &alerts);

private:
    Movies registered;
    quint64 changes = 0;
    std::unordered_set<lt::sha1_hash> downloads;
    std::unordered_set<lt::sha1_hash> removing;
    std::unordered_set<lt::sha1_hash> pendingMetadata;
};
