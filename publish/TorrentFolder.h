#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <memory>
#include <optional>

#include <sys/types.h>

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

    // No .torrent of ours comes near this; a larger file is not one.
    static constexpr qint64 kReadLimit = 64 * 1024 * 1024;

    // The program folder followed by "/torrents".
    static QString torrentsDirPath();
    // "%1/%2%3.%4": the torrents folder, the Qt 4 string hash of the directory key in
    // decimal, the media file's name and "torrent".
    static QString torrentFilePath(const QString &key, const QString &mediaPath);

    // Why a .torrent could not be read: the log line ("Torrent not exist: " or "Invalied
    // torrent: " and the path), and whether there was no file at all.
    struct Problem
    {
        QString text;
        bool missing = false;
    };

    // The .torrent at the path; nothing when the file is missing or no valid .torrent, and
    // then problem says so. Any thread.
    static std::optional<Torrent> read(const QString &torrentPath, Problem &problem);
    // The same with the problem written to the log.
    static std::optional<Torrent> read(const QString &torrentPath);
    // Writes the problem after the operation's text: a missing .torrent, which is then made
    // (the usual case for a new file), as a debug line, a damaged one as a warning.
    static void log(const char *operation, const Problem &problem);
    // The info-hash of the .torrent at the path; all zero, with the problem logged, when it is
    // missing or does not parse.
    static lt::sha1_hash torrentFileHash(const QString &torrentPath);
    // Writes a copy of the .torrent at from to the path to, with the same modification time,
    // replacing what is there only once the copy is complete. False, with a warning, when
    // from is no valid .torrent or the copy cannot be written.
    static bool copy(const QString &from, const QString &to);
    // Sets the modification time of the .torrent at the path (a symbolic link there is not
    // followed), without opening it. False, with a warning, when it cannot be set.
    static bool setModified(const QString &torrentPath, const QDateTime &time);

    // What tells one version of a file from the next without reading it: a file replaced
    // (a new inode), rewritten (a new modification time) or cut (a new size) no longer has
    // the state taken before.
    struct FileState
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        qint64 modifiedNs = -1;

        bool operator==(const FileState &) const = default;
    };
    // The state of the file at path now; nothing when there is none.
    static std::optional<FileState> stateOf(const QString &path);

    // Writes bytes to a new file beside path (its name ends in ".part" and a random number)
    // and renames it over path: nobody ever sees a partial file under the name, and a failure
    // (a full disk) leaves the previous file and nothing else, with a warning. With
    // unchangedSince the new file keeps that state's modification time (a file's publication
    // time), and it takes the place only while the file at path is still in that state:
    // false, without a warning, when it was replaced, rewritten or removed meanwhile. The
    // writers of the torrents folder take turns at that place, so no rewrite ever undoes a
    // newer file. failure, when given, gets the system's reason for a failure it warned of.
    // Any thread.
    static bool writeReplacing(const QString &path, QByteArrayView bytes,
                               const std::optional<FileState> &unchangedSince = std::nullopt,
                               QString *failure = nullptr);
    // Removes what a run killed while writing a .torrent left in folder (the unfinished files
    // beside the .torrent names); none is ever a finished file.
    static void removeUnfinishedFiles(const QString &folder);
};
