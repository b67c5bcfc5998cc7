#pragma once

#include "util/FileIdentity.h"

#include <QDateTime>
#include <QString>

#include <libtorrent/fwd.hpp>

// What stands at a media file's path, and how it compares with the .torrent an earlier run
// made of it, as far as the file system tells without reading the file. A file is served
// under its old info-hash only when it is still the plain file that was hashed: a symbolic
// link or anything but a plain file in its place is left out (the directory scans leave it
// out too), a file of another size is hashed again, and one modified after its .torrent
// was written is checked piece by piece first. Any thread.
//
// "Modified" goes by the later of the file's modification and status change times
// (FileIdentity::lastChangeNs()): other bytes put in with their modification time set back
// are checked too.
class MediaFileCheck
{
public:
    enum class Found {
        PlainFile, // a plain file, reached through real folders only
        Refused,   // a symbolic link, a FIFO, a device ..., or below a folder that is a link
        Missing,   // nothing at the path
    };
    enum class Verdict {
        Unchanged, // the .torrent's size, changed no later than the .torrent: serve it
        Modified,  // the .torrent's size, changed after the .torrent: check its pieces first
        Resized,   // not the one file of the .torrent's size: hash it again
    };

    // Looks at the file at mediaPath without following a symbolic link. root is the public
    // directory that lists it (absolute, "/" separators, no trailing one; empty for "/"):
    // every folder between root and the file must be a real folder as well, as a scan,
    // which follows no link, would have found it. root itself may be reached through links
    // (the operator chose it).
    static MediaFileCheck look(const QString &mediaPath, const QString &root);

    // For a plain file: how it compares with the .torrent info, written at torrentModified.
    Verdict against(const lt::torrent_info &info, const QDateTime &torrentModified) const;

    // What the log says of a plain file with this verdict against info; empty when unchanged.
    QString describe(const QString &mediaPath, const lt::torrent_info &info, Verdict verdict) const;

    Found found() const { return what; }
    // The file's identity as it was looked at (a plain file only).
    const FileIdentity &identity() const { return seen; }
    // Why it was refused: "a symbolic link", "a FIFO", "reached through the symbolic link
    // /films/x" ...
    const QString &problem() const { return why; }

private:
    Found what = Found::Missing;
    FileIdentity seen;
    qint64 lastChangeNs = -1;
    QString why;
};
