/*
 * Queries peers on a worker pool and returns them through a queued call to this object's thread.
 * The two steps share one result vector, which the worker fills before the call is posted, so no
 * lock is needed.
 */
#include "engine/PeerLists.h"

#include <QPointer>
#include <QThreadPool>

#include <libtorrent/torrent_handle.hpp>

#include <exception>
#include <memory>

PeerLists::PeerLists(QThreadPool &questions)
    : worker(questions)
{
}

void PeerLists::collect(const std::vector<StatusCache::MovieStatus> &torrents, QObject *context,
                        std::function<void(std::vector<MoviePeers> &)> done)
{
    auto lists = std::make_shared<std::vector<MoviePeers>>();
    std::vector<lt::torrent_handle> handles;
    for (const StatusCache::MovieStatus &torrent : torrents) {
        // Both vectors grow in step, so the same position means the same torrent in each.
        lists->push_back({torrent.hash, torrent.moviePath, {}});
        handles.push_back(torrent.status.handle);
    }
    // Becomes null when context is destroyed; a context that is null from the start also means
    // done never runs.
    const QPointer<QObject> receiver(context);
    worker.start([this, lists, handles = std::move(handles), receiver, done = std::move(done)] {
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // A torrent removed meanwhile makes the handle throw.
            try {
                handles[i].get_peer_info((*lists)[i].peers);
            } catch (const std::exception &) {
                (*lists)[i].peers.clear();
            }
        }
        // Delivered through this object, which outlives the worker's work; the receiver is
        // checked on its own thread.
        QMetaObject::invokeMethod(
            this,
            [lists, receiver, done] {
                if (receiver)
                    done(*lists);
            },
            Qt::QueuedConnection);
    });
}
