#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// model.state: the public directories with the sub-directories and media files found when
// each was last scanned, as a stream of big-endian values in the Qt 4.8 data-stream encoding
// (existing catalogues are read back, and the files written stay readable by earlier
// releases):
//   qint32 count, then per record: key, DirPath (strings), directories, media files (string
//   lists). A string is a quint32 byte length (0xFFFFFFFF for a null string) and that many
//   bytes of big-endian UTF-16; a string list is a quint32 count and the strings.
//
// Each save keeps the file it replaces as path + ".1" when that file reads whole, so that a
// catalogue damaged later still has a good predecessor to recover from.
class CatalogueStateFile
{
public:
    struct Record
    {
        QString key;
        QString dirPath;
        QStringList directories;
        QStringList mediaFiles;

        bool operator==(const Record &other) const = default;
    };

    enum class Status {
        Missing, // no file: an empty catalogue
        Whole,   // every record read
        Damaged, // truncated, corrupt, or no plain file: what could be recovered is kept
    };

    struct Contents
    {
        Status status = Status::Missing;
        QList<Record> records;
        // What is wrong with a damaged file and which directories were recovered from which
        // file, for the warning.
        QString damage;
        // The paths of the directories not read whole from the file itself: their listing
        // may lack files, and they are worth scanning again.
        QStringList scanAgain;
    };

    explicit CatalogueStateFile(const QString &path);

    QString path() const { return filePath; }

    // Reads the whole file, without blocking: a FIFO, a device or a directory in its place is
    // refused at once, and counts as a damaged file, as does one that cannot be read or is
    // larger than any catalogue. A damaged file is kept beside it as path + ".damaged"
    // (replacing an older copy) before the next write replaces it. Its records are recovered
    // (see CatalogueStateDecoder for how far the format allows it): every whole record;
    // for a directory it holds only in part, the record of path + ".1" when that lists the
    // directory, with the entries the damaged record still gave added, else that part; then
    // the directories that only path + ".1" lists. A corrupt count never makes the reader
    // allocate or loop beyond what the file's bytes can hold.
    Contents read() const;
    // Writes the records to a temporary file beside the path and renames it over the path, so
    // a crash, a kill or a full disk never leaves a partial catalogue; the file replaced
    // becomes path + ".1" when it reads whole. False, with a warning, when the new file cannot
    // be written; the previous file then stays as it was.
    bool write(const QList<Record> &records) const;

    static QByteArray encode(const QList<Record> &records);
    // The records of the bytes alone, without the previous file; damage is the first fault.
    static Contents decode(const QByteArray &bytes);

private:
    QString filePath;
};
