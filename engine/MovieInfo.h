#pragma once

#include <QString>
#include <QStringList>

#include <libtorrent/fwd.hpp>

#include <cstdint>
#include <string>

// The movie of a torrent that has metadata: the first file, in the torrent's order, whose
// suffix is one of movieExts (the lower-cased MovieExts setting, compared case-sensitively).
// A torrent without such a file keeps index -1 and the path "No Movie".
class MovieInfo
{
public:
    // Where the movie lies inside the torrent's concatenated data.
    struct FileEntry
    {
        std::string path;        // inside the torrent, UTF-8
        std::int64_t offset = 0; // bytes before the movie
        std::int64_t size = 0;   // the movie's bytes
    };

    MovieInfo() = default;
    // Asks the torrent for its metadata and save folder (one status query); an invalid
    // handle or a torrent without metadata gives the empty value.
    MovieInfo(const lt::torrent_handle &handle, const QStringList &movieExts);
    // From metadata in hand and the torrent's save folder.
    MovieInfo(const lt::torrent_info &info, const QString &saveFolder, const QStringList &movieExts);

    int index = -1;
    FileEntry fileEntry;
    int pieceLength = 0;
    QString path = QStringLiteral("No Movie"); // native separators
};
