#pragma once

#include <QString>
#include <QtGlobal>

// Unpacks an update's zip archive into the program folder, entry by entry in archive
// order, on the calling thread.
//
// Only plain files and folders are unpacked, and only below the destination: names that
// are empty, absolute, carry a drive letter, a backslash, a NUL byte or a ".." component,
// symbolic links and other special entries are skipped with a warning, and so is a name
// that would reach outside the destination through a symbolic link already there. The
// folders of a file's path are created when needed. Each file is written to a temporary
// file beside its target and renamed over it once its data is complete and checked, so a
// failed entry leaves the previous file untouched and a running program can be replaced.
// An entry whose data is shorter or longer than its declared size, or fails its checksum,
// is not written. Unpacking stops with a warning once the archive would unpack to more
// than sizeLimit bytes. Entries already written stay.
class UpdateArchive
{
public:
    static constexpr qint64 kSizeLimit = qint64(4) << 30;

    // True when every entry was unpacked. An empty destination means the current directory.
    static bool unpack(const QString &archive, const QString &destination, qint64 sizeLimit = kSizeLimit);
};
