#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include <sys/stat.h>

// A plain file opened for reading by whatever path outside input names: the catalogue,
// the engine's state, resume and .torrent files, update files and documents, media files.
//
// The open never blocks: a FIFO with no writer, or a device, in the file's place would
// otherwise stop the calling thread in open() for good. Only a regular file of at most
// `limit` bytes is kept open; anything else is closed at once, unread, and a FIFO, a
// device, a socket or a directory is refused with a warning that names the path (a
// missing file, one over the limit or one that may not be read is left to the caller to
// report). With Links::Refuse a symbolic link in the path's last component is refused as
// well, so that what a link points to is never read in the link's name.
//
// The same open for appending (append()) makes the access log's file: a FIFO put at its path
// would otherwise hold the writer in open() until a reader came, and a device would be
// written to.
//
// Movable, not copyable; the descriptor is closed with the object.
class RegularFile
{
public:
    enum class Status {
        Open,
        Missing,    // no such file, or a folder of the path is missing
        NotRegular, // a FIFO, a device, a socket or a directory
        SymLink,    // a symbolic link, refused with Links::Refuse
        TooLarge,   // over the limit
        Unreadable, // no permission, or another error
    };
    enum class Links { Follow, Refuse };

    static RegularFile open(const QString &path, qint64 limit, Links links = Links::Follow);
    // Opened for writing at its end, created with permissions when missing; only a regular
    // file is kept open (no limit). Nothing to read through readAll().
    static RegularFile append(const QString &path, mode_t permissions);
    // What a file of this mode is, for a warning: "a FIFO", "a symbolic link", "a directory" ...
    static QString kindOf(mode_t mode);

    RegularFile(RegularFile &&other) noexcept;
    RegularFile &operator=(RegularFile &&other) noexcept;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    ~RegularFile();

    bool isOpen() const { return descriptor >= 0; }
    Status status() const { return state; }
    // Why the file was refused, for a warning ("a FIFO", "larger than 8000000 bytes" ...);
    // empty when it is open.
    QString problem() const;

    // Meaningful while open.
    int fd() const { return descriptor; }
    const struct stat &info() const { return details; }
    qint64 size() const { return qint64(details.st_size); }
    QDateTime modified() const;
    // The file's bytes, read from its start to the size it had when opened; nothing when
    // it is not open or the read fails or comes short.
    std::optional<QByteArray> readAll() const;

private:
    RegularFile() = default;
    // Keeps fd (just returned by open(2), errno still its own) when it is a regular file
    // within limit; closes it otherwise. refusal ends the warning's first words ("not read").
    static RegularFile take(const QString &path, int fd, qint64 limit, Links links, const char *refusal);

    int descriptor = -1;
    Status state = Status::Missing;
    qint64 limit = 0;
    int error = 0;
    struct stat details = {};
};
