#include "publish/ReannounceQueue.h"

#include "engine/TorrentManager.h"
#include "publish/PublishLog.h"

#include <QDebug>
#include <QTimer>

#include <libtorrent/torrent_handle.hpp>

#include <algorithm>

namespace {

constexpr int kIntervalMs = 3000;
// 100,000 files go in under 9 minutes rather than the hours of a fixed five a batch.
constexpr int kBatches = 10;
constexpr int kBatchMin = 5;
constexpr int kBatchMax = 600;

} // namespace

ReannounceQueue::ReannounceQueue(TorrentManager &torrentEngine, QObject *parent)
    : QObject(parent)
    , engine(torrentEngine)
{
}

void ReannounceQueue::start(QList<lt::sha1_hash> hashes)
{
    const bool planned = !waiting.isEmpty();
    waiting = std::move(hashes);
    batch = std::clamp(int((waiting.size() + kBatches - 1) / kBatches), kBatchMin, kBatchMax);
    if (!planned && !waiting.isEmpty())
        QTimer::singleShot(kIntervalMs, this, &ReannounceQueue::forceReannounce);
}

void ReannounceQueue::forceReannounce()
{
    qCDebug(zrimPublish).noquote() << Q_FUNC_INFO;
    int announced = 0;
    while (!waiting.isEmpty() && announced < batch) {
        // The registry's handle: asking the session would wait behind its work each time.
        const lt::torrent_handle handle = engine.handle(waiting.takeFirst());
        if (!handle.is_valid())
            continue;
        // Every torrent announced once when it started, moments ago; the tracker's minimum
        // interval must not push this announce back by half a minute.
        handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
        ++announced;
    }
    if (!waiting.isEmpty())
        QTimer::singleShot(kIntervalMs, this, &ReannounceQueue::forceReannounce);
}
