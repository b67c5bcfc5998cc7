#pragma once

#include "engine/StatusCache.h"

#include <QObject>
#include <QString>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <functional>
#include <vector>

class QThreadPool;

// The peer lists of movie torrents, collected away from the GUI thread: the session
// answers one torrent per round trip, and hundreds of them would stall the window.
class PeerLists : public QObject
{
public:
    // The peers of a registered movie torrent.
    struct MoviePeers
    {
        lt::sha1_hash hash;
        QString moviePath; // as in StatusCache::MovieStatus
        std::vector<lt::peer_info> peers;
    };

    // The questions go to worker, which must finish its work before this object goes.
    explicit PeerLists(QThreadPool &worker);

    // Asks for the peers of the torrents, in their order; done runs later on the GUI
    // thread, unless context has been deleted by then. A torrent that left meanwhile has
    // no peers.
    void collect(const std::vector<StatusCache::MovieStatus> &torrents, QObject *context,
                 std::function<void(std::vector<MoviePeers> &)> done);

private:
    QThreadPool &worker;
};
