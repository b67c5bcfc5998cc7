#include "engine/SeedPipeline.h"

#include "engine/ResumeDataStore.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <climits>

SeedPipeline::SeedPipeline(lt::session &torrentSession, ResumeDataStore &store)
    : session(torrentSession)
    , files(store)
    , reader(std::make_unique<QThreadPool>())
{
    reader->setMaxThreadCount(1);
}

SeedPipeline::~SeedPipeline()
{
    waitForAdds();
}

bool SeedPipeline::readd(const lt::sha1_hash &hash)
{
    const auto entry = pending.find(hash);
    if (entry == pending.end())
        return false;
    entry->second.removed = false;
    return true;
}

void SeedPipeline::add(lt::add_torrent_params params, Seed seed, std::size_t registered)
{
    pending.emplace(seed.info->info_hashes().v1, std::move(seed));
    growAlertQueue(registered + pending.size());
    // Reading and decoding the .resume is most of an add's cost here; at thousands of adds
    // on the GUI thread it held the window up. The reader thread does it (the stop waits
    // for it); the session reports the add as before.
    auto later = std::make_shared<lt::add_torrent_params>(std::move(params));
    reader->start([this, later] {
        files.addResumeData(*later);
        session.async_add_torrent(std::move(*later));
    });
}

// Every torrent posts an add alert and a state change; a queue that overflowed would drop
// the add alerts and leave their files waiting. The queue grows in large steps, without
// asking the session for its size again: a question waits until the session has added
// every torrent posted before it.
void SeedPipeline::growAlertQueue(std::size_t torrents)
{
    if (alertQueueCapacity == 0)
        alertQueueCapacity = session.get_settings().get_int(lt::settings_pack::alert_queue_size);
    const std::size_t wanted = 2 * torrents + 1000;
    if (wanted <= std::size_t(alertQueueCapacity))
        return;
    alertQueueCapacity = int(std::min<std::size_t>(2 * wanted, INT_MAX));
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_queue_size, alertQueueCapacity);
    session.apply_settings(std::move(pack));
}

void SeedPipeline::markRemoved(const lt::sha1_hash &hash, int options)
{
    const auto entry = pending.find(hash);
    if (entry == pending.end())
        return;
    entry->second.removed = true;
    entry->second.removeOptions = options;
}

std::optional<std::pair<lt::sha1_hash, SeedPipeline::Seed>> SeedPipeline::take(const lt::add_torrent_alert &alert)
{
    lt::sha1_hash hash;
    if (alert.handle.is_valid())
        hash = alert.handle.info_hashes().v1;
    else if (alert.params.ti)
        hash = alert.params.ti->info_hashes().v1;
    else
        hash = alert.params.info_hashes.v1;
    const auto entry = pending.find(hash);
    if (entry == pending.end())
        return std::nullopt;
    std::pair<lt::sha1_hash, Seed> taken(hash, std::move(entry->second));
    pending.erase(entry);
    return taken;
}

void SeedPipeline::joined(const lt::sha1_hash &hash, bool seeded)
{
    joinedSeeds.emplace_back(hash, seeded);
}

void SeedPipeline::waitForAdds()
{
    reader->waitForDone();
}
