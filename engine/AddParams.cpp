#include "engine/AddParams.h"

#include "app/ApplicationSettings.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {

// How torrents join the session: auto-managed, so that the session's queue starts them
// (startSession raises its active limits so that it never holds one back), with the IP
// filter applied and status updates subscribed. Downloads join paused and the queue
// starts them; seeded files start at once. The library's default flags would also mark
// every torrent's resume data as outdated, so that every unchanged .resume would be
// rewritten at exit; the resume data store marks only the torrents that have no usable
// .resume.
constexpr lt::torrent_flags_t kAddFlags = lt::torrent_flags::paused
                                          | lt::torrent_flags::auto_managed
                                          | lt::torrent_flags::apply_ip_filter
                                          | lt::torrent_flags::update_subscribe;

} // namespace

FileLimits FileLimits::of(const ApplicationSettings &settings)
{
    // The library reads -1 as no limit; the settings say 0.
    const auto limit = [](int value, int unit) { return value > 0 ? value * unit : -1; };
    return {limit(settings.singleFileUploadLimit(), 1024), limit(settings.singleFileConnectionsLimit(), 1),
            limit(settings.singleFileSourceLimit(), 1)};
}

void FileLimits::applyTo(const lt::torrent_handle &torrent) const
{
    torrent.set_upload_limit(upload);
    torrent.set_max_connections(connections);
    torrent.set_max_uploads(uploads);
}

lt::add_torrent_params seedParams(std::shared_ptr<lt::torrent_info> info, const QString &saveFolder,
                                  const FileLimits &limits)
{
    lt::add_torrent_params params;
    params.ti = std::move(info);
    params.save_path = saveFolder.toStdString();
    // Added running rather than paused and resumed: the same state without a second
    // request per torrent and a resumed alert whose handling (finished torrents are left
    // alone) would only ask every seeded torrent for its status once more.
    params.flags = (kAddFlags & ~lt::torrent_flags::paused) | lt::torrent_flags::seed_mode
                   | lt::torrent_flags::duplicate_is_error;
    // Given with the torrent rather than set afterwards: three requests fewer per add.
    params.upload_limit = limits.upload;
    params.max_connections = limits.connections;
    params.max_uploads = limits.uploads;
    return params;
}

lt::add_torrent_params downloadParams(const lt::torrent_info &metadata, const QString &saveFolder)
{
    lt::add_torrent_params params;
    if (metadata.is_valid()) {
        params.ti = std::make_shared<lt::torrent_info>(metadata);
    } else {
        params.info_hashes = metadata.info_hashes();
        for (const lt::announce_entry &tracker : metadata.trackers()) {
            params.trackers.push_back(tracker.url);
            params.tracker_tiers.push_back(tracker.tier);
        }
        for (const lt::web_seed_entry &seed : metadata.web_seeds())
            params.url_seeds.push_back(seed.url);
    }
    params.save_path = saveFolder.toStdString();
    params.flags = kAddFlags;
    return params;
}
