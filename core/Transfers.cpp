/*
 * Joins the engine's torrent statuses with what HTTP sent of the same files, matched by info hash,
 * into plain figures for display. The list methods differ in which torrents they ask the engine
 * for; figuresOf() and statusOf() then do the same conversion for each. Nothing is cached here:
 * every call asks the engine and the HTTP viewers again, and the marks for changes belong to the
 * caller. Peers come by another way, through a callback.
 */
#include "core/Transfers.h"

#include "engine/TorrentManager.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>

namespace {

// Gives one entry per torrent in the order received, so any order the engine's list has is kept.
std::vector<TransferStatus> figuresOf(const std::vector<TorrentManager::MovieStatus> &torrents,
                                      const HttpViewers &http)
{
    std::vector<TransferStatus> figures;
    figures.reserve(torrents.size());
    for (const TorrentManager::MovieStatus &torrent : torrents)
        figures.push_back(
            Transfers::statusOf(torrent.hash, torrent.moviePath, torrent.status, http.traffic(torrent.hash)));
    return figures;
}

} // namespace

Transfers::Transfers(TorrentManager &engine, const HttpViewers &http)
    : engine(engine)
    , http(http)
{
}

quint64 Transfers::listVersion() const
{
    return engine.registryVersion();
}

QList<lt::sha1_hash> Transfers::hashes() const
{
    return engine.torrents();
}

std::vector<TransferStatus> Transfers::all() const
{
    return figuresOf(engine.movieStatuses(), http);
}

// Lists torrents that upload payload over BitTorrent, then adds those sent over HTTP alone. A file
// sent both ways appears once, with both rates.
std::vector<TransferStatus> Transfers::sending() const
{
    // Filtered where the statuses lie: the idle thousands are never copied.
    std::vector<TransferStatus> sending = figuresOf(
        engine.movieStatuses(TorrentManager::kStatusFlags,
                             [](const lt::torrent_status &status) { return status.upload_payload_rate > 0; }),
        http);
    QList<lt::sha1_hash> overHttpOnly = http.sendingFiles();
    // Drops the files already found through their BitTorrent rate, which would otherwise be listed
    // twice.
    overHttpOnly.removeIf([&sending](const lt::sha1_hash &hash) {
        return std::any_of(sending.begin(), sending.end(), [&hash](const TransferStatus &torrent) { return torrent.hash == hash; });
    });
    if (overHttpOnly.isEmpty())
        return sending;
    // These have no BitTorrent upload, so the filter above passed them over; their statuses are
    // fetched by hash.
    for (TransferStatus &torrent : of(overHttpOnly))
        sending.push_back(std::move(torrent));
    // The added entries stand at the end, so the whole list is put in hash order again.
    std::sort(sending.begin(), sending.end(),
              [](const TransferStatus &a, const TransferStatus &b) { return a.hash < b.hash; });
    return sending;
}

std::vector<TransferStatus> Transfers::of(const QList<lt::sha1_hash> &hashes) const
{
    return figuresOf(engine.movieStatusesOf(hashes), http);
}

// mark is the caller's place in the engine's changes and is passed by reference.
// httpChangedSince() counts in the HTTP viewers instead, so a caller needs a separate mark for
// each.
std::vector<TransferStatus> Transfers::changedSince(quint64 &mark) const
{
    return figuresOf(engine.changedMovieStatuses(mark), http);
}

std::vector<TransferStatus> Transfers::httpChangedSince(quint64 &mark) const
{
    return of(http.changedSince(mark));
}

std::vector<HttpViewerStatus> Transfers::httpViewers() const
{
    return http.viewers();
}

void Transfers::collectPeers(QObject *context, std::function<void(std::vector<PeerStatus> &)> done) const
{
    // The callback holds the engine and not this object, so it does not depend on this Transfers
    // still existing when the peers arrive.
    TorrentManager *source = &engine;
    engine.collectPeers(context, [source, done = std::move(done)](std::vector<TorrentManager::MoviePeers> &torrents) {
        std::vector<PeerStatus> peers;
        for (const TorrentManager::MoviePeers &torrent : torrents) {
            for (const lt::peer_info &peer : torrent.peers) {
                PeerStatus entry;
                entry.address = QString::fromStdString(peer.ip.address().to_string());
                entry.country = source->peerCountry(peer);
                entry.hash = torrent.hash;
                entry.moviePath = torrent.moviePath;
                entry.connection = connectionOf(peer);
                // The client name is taken as UTF-8 with its length given, so it need not end at a
                // zero byte.
                entry.client = QString::fromUtf8(peer.client.data(), qsizetype(peer.client.size()));
                entry.progress = peer.progress;
                entry.downloadRate = peer.payload_down_speed;
                entry.uploadRate = peer.payload_up_speed;
                entry.downloaded = peer.total_download;
                entry.uploaded = peer.total_upload;
                peers.push_back(std::move(entry));
            }
        }
        // Called also when no peer was found, with an empty list. The list is local and passed by
        // reference, so done may move from it but must not keep the reference.
        done(peers);
    });
}

// Leaves the HTTP figures at their defaults; the overload with HttpFileTraffic fills them in.
TransferStatus Transfers::statusOf(const lt::sha1_hash &hash, const QString &moviePath, const lt::torrent_status &status)
{
    TransferStatus figures;
    figures.hash = hash;
    figures.moviePath = moviePath;
    figures.wantedDone = status.total_wanted_done;
    figures.wanted = status.total_wanted;
    figures.downloadRate = status.download_payload_rate;
    figures.uploadRate = status.upload_payload_rate;
    figures.paused = bool(status.flags & lt::torrent_flags::paused);
    // Converted by number, so the values of TransferStatus::State must match those of libtorrent's
    // state enum.
    figures.state = TransferStatus::State(int(status.state));
    // libtorrent counts seeds among the connected peers too, so the two figures must not be added
    // up.
    figures.seeds = status.num_seeds;
    figures.peers = status.num_peers;
    return figures;
}

TransferStatus Transfers::statusOf(const lt::sha1_hash &hash, const QString &moviePath, const lt::torrent_status &status,
                                   const HttpFileTraffic &http)
{
    TransferStatus figures = statusOf(hash, moviePath, status);
    figures.httpBytes = http.bytesSent;
    figures.httpRate = http.rate;
    return figures;
}

PeerStatus::Connection Transfers::connectionOf(const lt::peer_info &peer)
{
    if (peer.connection_type == lt::peer_info::web_seed)
        return PeerStatus::Connection::WebSeed;
    if (peer.connection_type == lt::peer_info::http_seed)
        return PeerStatus::Connection::HttpSeed;
    // The uTP flag matters only for ordinary peers; web and HTTP seeds have returned before this,
    // whatever their flags.
    if (peer.connection_type == lt::peer_info::standard_bittorrent)
        return (peer.flags & lt::peer_info::utp_socket) ? PeerStatus::Connection::BitTorrentUtp
                                                        : PeerStatus::Connection::BitTorrent;
    return PeerStatus::Connection::Other;
}
