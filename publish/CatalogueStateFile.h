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
        Missing, // no file, or it cannot be opened: an empty catalogue
        Whole,   // every record read
        Damaged, // truncated or corrupt: the records read completely are kept
    };

    struct Contents
    {
        Status status = Status::Missing;
        QList<Record> records;
        // What is wrong with a damaged file, for the warning.
        QString damage;
    };

    explicit CatalogueStateFile(const QString &path);

    QString path() const { return filePath; }

    // Reads the whole file. A damaged file is also kept beside it as path + ".damaged"
    // (replacing an older copy) before the next write replaces it. A corrupt count never
    // makes the reader allocate or loop beyond what the file's bytes can hold.
    Contents read() const;
    // Writes the records to a temporary file beside the path and renames it over the path, so
    // a crash, a kill or a full disk never leaves a partial catalogue. False, with a warning,
    // when any step fails; the previous file then stays as it was.
    bool write(const QList<Record> &records) const;

    static QByteArray encode(const QList<Record> &records);
    static Contents decode(const QByteArray &bytes);

private:
    QString filePath;
};
