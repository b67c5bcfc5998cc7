#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

struct stat;

// Which file a path named when it was looked at: device, inode, size and modification time.
// A file replaced, rewritten or cut short since then has another identity, and its bytes are
// no longer those that were hashed. Plain numbers, so a publisher can keep them with its
// catalogue and hand them in again after a restart.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = -1; // nanoseconds since the epoch

    // The identity of the file that status (of stat() or fstat()) describes.
    static FileIdentity of(const struct stat &status);
    // The identity of what stands at path itself: a symbolic link is not followed (it is a
    // file of its own, never the one it points at). Nothing when there is nothing at path.
    static std::optional<FileIdentity> ofPath(const QString &path);
    // The later of the file's modification and status change times, in nanoseconds since the
    // epoch. Anyone may set the first back (touch -d) on bytes of their own; a write, a
    // replacement, a rename or a chmod always moves the second to the present.
    static qint64 lastChangeNs(const struct stat &status);

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};
