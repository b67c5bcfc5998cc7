#pragma once

#include <QString>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>

#include <memory>

class ApplicationSettings;

// How torrents join the engine's session.

// The per-torrent limits of seeded files in the library's terms: bytes/s, connections,
// upload slots; -1 = no limit.
struct FileLimits
{
    int upload;
    int connections;
    int uploads;

    // From the settings singleFileUploadLimit (KB/s), singleFileConnectionsLimit and
    // singleFileSourceLimit, where 0 is no limit.
    static FileLimits of(const ApplicationSettings &settings);
    void applyTo(const lt::torrent_handle &torrent) const;
};

// A published file seeded from saveFolder: seed mode (pieces are verified when first
// requested), running at once, auto-managed, with the limits; a torrent the session has
// already is refused as a duplicate.
lt::add_torrent_params seedParams(std::shared_ptr<lt::torrent_info> info, const QString &saveFolder,
                                  const FileLimits &limits);
// A download into saveFolder, paused until the session's queue starts it; metadata may
// know only the info-hash, its trackers and web seeds (a magnet link).
lt::add_torrent_params downloadParams(const lt::torrent_info &metadata, const QString &saveFolder);
