#pragma once

#include <QString>

#include <libtorrent/settings_pack.hpp>

#include <cstdint>

// What the engine benchmarks share: the fixture set of N small single-file torrents
// (media/m00000.mkv ... and torrents/m00000.torrent under one folder), the resident
// memory of the process, a monotonic clock, and the settings that keep a session offline.
namespace bench {

// Creates the fixture set unless it is there already; false on a write error.
bool makeFixtures(const QString &folder, int count);
QString torrentPath(const QString &folder, int index);
QString mediaPath(const QString &folder, int index);

std::int64_t residentBytes();
double seconds();

// The benchmarks run in a private network namespace: the public services stay off, so
// that every side does the same work.
void offline(lt::settings_pack &pack);

} // namespace bench
