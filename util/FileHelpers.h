#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Small file-system questions every subsystem asks.

// True when a file or a directory exists at the path.
bool fileExists(const QString &path);

// Absolute paths of every directory below the given one, breadth-first, in the order
// the file system lists them; hidden entries and symbolic links are left out (a link
// back to an ancestor would otherwise never end). The directory itself is not listed.
QStringList subDirectories(const QString &directory);

// Absolute paths of the plain files (no symbolic links, nothing hidden) directly
// inside each listed directory, directory by directory.
QStringList filesInDirectories(const QStringList &directories);

// The part before / after the last separator, in native separators;
// both are empty when the path has no separator.
QString directoryPart(const QString &path);
QString fileNamePart(const QString &path);

// The text after the last "." (case kept); empty when there is none.
QString fileSuffix(const QString &fileName);

// A small file read whole through one descriptor: its bytes and its modification time.
struct SmallFile
{
    QByteArray data;
    QDateTime modified;
};
// Nothing when the file is missing, not a plain file, unreadable or over limit bytes. Opened
// as RegularFile opens it: never blocking, and a FIFO, a device or a directory in the
// file's place is refused with a warning.
std::optional<SmallFile> readSmallFile(const QString &path, qint64 limit);
