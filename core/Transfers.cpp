#include "core/Transfers.h"

#include "engine/TorrentManager.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

std::vector<TransferStatus> figuresOf(const std::vector<TorrentManager::MovieStatus> &torrents)
{
    std::vector<TransferStatus> figures;
    figures.reserve(torrents.size());
    for (const TorrentManager::MovieStatus &torrent : torrents)
        figures.push_back(Transfers::statusOf(torrent.hash, torrent.moviePath, torrent.status));
    return figures;
}

} // namespace

Transfers::Transfers(TorrentManager &engine)
    : engine(engine)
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
    return figuresOf(engine.movieStatuses());
}

std::vector<TransferStatus> Transfers::sending() const
{
    // Filtered where the statuses lie: the idle thousands are never copied.
    return figuresOf(engine.movieStatuses(
        TorrentManager::kStatusFlags, [](const lt::torrent_status &status) { return status.upload_payload_rate > 0; }));
}

std::vector<TransferStatus> Transfers::of(const QList<lt::sha1_hash> &hashes) const
{
    return figuresOf(engine.movieStatusesOf(hashes));
}

std::vector<TransferStatus> Transfers::changedSince(quint64 &mark) const
{
    return figuresOf(engine.changedMovieStatuses(mark));
}

void Transfers::collectPeers(QObject *context, std::function<void(std::vector<PeerStatus> &)> done) const
{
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
                entry.client = QString::fromUtf8(peer.client.data(), qsizetype(peer.client.size()));
                entry.progress = peer.progress;
                entry.downloadRate = peer.payload_down_speed;
                entry.uploadRate = peer.payload_up_speed;
                entry.downloaded = peer.total_download;
                entry.uploaded = peer.total_upload;
                peers.push_back(std::move(entry));
            }
        }
        done(peers);
    });
}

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
    figures.state = TransferStatus::State(int(status.state));
    figures.seeds = status.num_seeds;
    figures.peers = status.num_peers;
    return figures;
}

PeerStatus::Connection Transfers::connectionOf(const lt::peer_info &peer)
{
    if (peer.connection_type == lt::peer_info::web_seed)
        return PeerStatus::Connection::WebSeed;
    if (peer.connection_type == lt::peer_info::http_seed)
        return PeerStatus::Connection::HttpSeed;
    if (peer.connection_type == lt::peer_info::standard_bittorrent)
        return (peer.flags & lt::peer_info::utp_socket) ? PeerStatus::Connection::BitTorrentUtp
                                                        : PeerStatus::Connection::BitTorrent;
    return PeerStatus::Connection::Other;
}
