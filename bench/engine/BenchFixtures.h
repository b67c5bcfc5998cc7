#pragma once

#include <QString>

#include <cstdint>

// What the engine benchmarks share: the fixture set of N small single-file torrents
// (media/m00000.mkv ... and torrents/m00000.torrent under one folder), the resident
// memory of the process, and a monotonic clock.
namespace bench {

// Creates the fixture set unless it is there already; false on a write error.
bool makeFixtures(const QString &folder, int count);
QString torrentPath(const QString &folder, int index);
QString mediaPath(const QString &folder, int index);

std::int64_t residentBytes();
double seconds();

} // namespace bench
