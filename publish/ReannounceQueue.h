#pragma once

#include <QList>
#include <QObject>

#include <libtorrent/sha1_hash.hpp>

class TorrentManager;

// The announce again of the torrents a load re-seeded, in batches 3 s apart: about ten
// batches, of five torrents at least and 600 at most (200 announces a second), so that a
// large catalogue reaches its trackers within minutes without flooding them. GUI thread.
class ReannounceQueue : public QObject
{
public:
    explicit ReannounceQueue(TorrentManager &engine, QObject *parent = nullptr);

    // Announces the given torrents, the first batch 3 s from now; replaces a queue under way.
    void start(QList<lt::sha1_hash> hashes);

private:
    // Announces the next batch, and plans the one after while any remain.
    void forceReannounce();

    TorrentManager &engine;
    QList<lt::sha1_hash> waiting;
    int batch = 0;
};
