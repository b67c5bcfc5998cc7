#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <memory>
#include <optional>

// The torrents folder of the program folder, which holds the .torrent of every published
// file: where a file's .torrent lies, named by its public directory's key and its file name,
// and how it is read back. Existing folders are only found again under these names.
class TorrentFolder
{
public:
    // A .torrent read and parsed: its metadata, its bytes and its modification time.
    struct Torrent
    {
        std::shared_ptr<lt::torrent_info> info;
        QByteArray data;
        QDateTime modified;

        lt::sha1_hash hash() const;
    };

    // The program folder followed by "/torrents".
    static QString torrentsDirPath();
    // "%1/%2%3.%4": the torrents folder, the Qt 4 string hash of the directory key in
    // decimal, the media file's name and "torrent".
    static QString torrentFilePath(const QString &key, const QString &mediaPath);

    // The .torrent at the path; nothing when the file is missing or no valid .torrent, and
    // then problem says so ("Torrent not exist: " or "Invalied torrent: " and the path).
    // Any thread.
    static std::optional<Torrent> read(const QString &torrentPath, QString &problem);
    // The same with the problem written as a warning.
    static std::optional<Torrent> read(const QString &torrentPath);
    // The info-hash of the .torrent at the path; all zero, with a warning, when it is missing
    // or does not parse.
    static lt::sha1_hash torrentFileHash(const QString &torrentPath);
    // Writes a copy of the .torrent at from to the path to, with the same modification time,
    // replacing what is there only once the copy is complete. False, with a warning, when
    // from is no valid .torrent or the copy cannot be written.
    static bool copy(const QString &from, const QString &to);
    // Sets the modification time of the .torrent at the path (a symbolic link there is not
    // followed), without opening it. False, with a warning, when it cannot be set.
    static bool setModified(const QString &torrentPath, const QDateTime &time);
};
