#pragma once

#include "core/HttpViewers.h"

#include <QList>
#include <QObject>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <cstdint>
#include <functional>
#include <vector>

class TorrentManager;

// A movie torrent of the engine as the transfer pages show it: plain values, no widget and no
// library status.
struct TransferStatus
{
    // The library's torrent states, with its numbers.
    enum class State : std::int8_t {
        CheckingQueued,
        CheckingFiles,
        DownloadingMetadata,
        Downloading,
        Finished,
        Seeding,
        Allocating,
        CheckingResumeData,
    };

    lt::sha1_hash hash;
    QString moviePath; // the movie file's full path, native separators
    std::int64_t wantedDone = 0;
    std::int64_t wanted = 0;
    std::int32_t downloadRate = 0; // payload bytes per second
    std::int32_t uploadRate = 0;
    bool paused = false;
    State state = State::CheckingQueued;
    std::int32_t seeds = 0;
    std::int32_t peers = 0;
    // What the HTTP server sent of the movie: body bytes since the start, and bytes per
    // second over the last second, every answer's (see HttpViewers).
    std::int64_t httpBytes = 0;
    std::int64_t httpRate = 0;

    bool operator==(const TransferStatus &) const = default;
};

// A peer connected for a movie torrent.
struct PeerStatus
{
    enum class Connection : std::int8_t { BitTorrent, BitTorrentUtp, WebSeed, HttpSeed, Other };

    QString address;   // the peer's IP address as text
    QString country;   // lower-case two-letter code ("de"); empty when unknown
    lt::sha1_hash hash; // the torrent it is connected for
    QString moviePath; // that torrent's movie, as in TransferStatus
    Connection connection = Connection::Other;
    QString client;    // as the peer names its program
    float progress = 0; // of the peer's copy, 0 to 1
    std::int32_t downloadRate = 0; // payload bytes per second, from the peer
    std::int32_t uploadRate = 0;   // to the peer
    std::int64_t downloaded = 0;   // payload bytes, from the peer
    std::int64_t uploaded = 0;
};

// What the engine's movie torrents are doing, for every face: their transfer figures with
// what HTTP sent of each, their connected peers with the peers' countries, and the HTTP
// viewers. The torrents' figures come from the engine's status cache (about a second old,
// three at most), the HTTP ones from the server's last report (a second old at most), so
// asking costs no round trip to the session or the server. GUI thread only.
class Transfers
{
public:
    // engine and http outlive this object.
    Transfers(TorrentManager &engine, const HttpViewers &http);

    // Changes whenever a movie torrent joins or leaves: hashes() is the same list while it
    // stays the same.
    quint64 listVersion() const;
    // The movie torrents, in unsigned byte order of their info-hashes.
    QList<lt::sha1_hash> hashes() const;
    // Every movie torrent, in hashes() order.
    std::vector<TransferStatus> all() const;
    // The movie torrents that send payload at this moment, to peers or to HTTP viewers, in
    // hashes() order.
    std::vector<TransferStatus> sending() const;
    // The given torrents that are movie torrents, in the given order.
    std::vector<TransferStatus> of(const QList<lt::sha1_hash> &hashes) const;
    // The movie torrents whose figures changed after mark (0: all of them); mark becomes the
    // newest change returned. A face that keeps rows asks at every refresh and touches only
    // the rows that changed.
    std::vector<TransferStatus> changedSince(quint64 &mark) const;
    // The same for the HTTP figures, with a mark of their own (HttpViewers::changedSince()).
    std::vector<TransferStatus> httpChangedSince(quint64 &mark) const;

    // The HTTP viewers: every answer sending a published file now, as of the server's last
    // report.
    std::vector<HttpViewerStatus> httpViewers() const;

    // The connected peers of every movie torrent, torrent by torrent in hashes() order;
    // collected away from the GUI thread. done runs later on the GUI thread, unless context
    // has been deleted by then.
    void collectPeers(QObject *context, std::function<void(std::vector<PeerStatus> &)> done) const;

    // The figures of a torrent's library status.
    static TransferStatus statusOf(const lt::sha1_hash &hash, const QString &moviePath,
                                   const lt::torrent_status &status);
    // The figures with what HTTP sent of the movie.
    static TransferStatus statusOf(const lt::sha1_hash &hash, const QString &moviePath,
                                   const lt::torrent_status &status, const HttpFileTraffic &http);
    // The kind of a peer's connection.
    static PeerStatus::Connection connectionOf(const lt::peer_info &peer);

private:
    TorrentManager &engine;
    const HttpViewers &http;
};
