#include "publish/CatalogueStateFile.h"

#include "publish/PublishLog.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint32 NullStringLength = 0xFFFFFFFFu;
// Key and DirPath lengths and the two list counts: the least one record can take.
constexpr qint64 SmallestRecord = 16;
// Far beyond any catalogue (a million files take a few hundred MB); a larger file is not
// read into memory at all.
constexpr qint64 LargestFile = qint64(1) << 30;

// Walks the bytes of one file and says what went wrong where. Nothing is allocated
// ahead from a count: every value read consumes bytes that are really there, so a corrupt
// count ends the reading when the bytes end.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : bytes(bytes)
    {
    }

    qint64 offset() const { return position; }
    qint64 left() const { return bytes.size() - position; }
    bool atEnd() const { return left() == 0; }
    const QString &problem() const { return failure; }

    bool readNumber(quint32 &value, const QString &what)
    {
        if (left() < 4) {
            return fail(left() == 0 ? QStringLiteral("the file ends at byte %1 before %2")
                                          .arg(position)
                                          .arg(what)
                                    : QStringLiteral("%2 at byte %1 is cut off by the end of the file")
                                          .arg(position)
                                          .arg(what));
        }
        const auto *at = reinterpret_cast<const uchar *>(bytes.constData() + position);
        value = quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
        position += 4;
        return true;
    }

    bool readString(QString &value, const QString &what)
    {
        const qint64 start = position;
        quint32 length = 0;
        if (!readNumber(length, QStringLiteral("the length of ") + what))
            return false;
        if (length == NullStringLength) {
            value = QString();
            return true;
        }
        if (length % 2 != 0) {
            return fail(QStringLiteral("%1 at byte %2 has an odd byte length (%3), which UTF-16 cannot have")
                            .arg(what)
                            .arg(start)
                            .arg(length));
        }
        if (qint64(length) > left()) {
            return fail(QStringLiteral("%1 at byte %2 claims %3 bytes, but only %4 are left")
                            .arg(what)
                            .arg(start)
                            .arg(length)
                            .arg(left()));
        }
        if (length == 0) {
            // Empty, which the file tells apart from null.
            value = QString::fromLatin1("", 0);
            return true;
        }
        const auto *at = reinterpret_cast<const uchar *>(bytes.constData() + position);
        value = QString(qsizetype(length / 2), Qt::Uninitialized);
        QChar *out = value.data();
        for (quint32 i = 0; i < length / 2; ++i)
            out[i] = QChar(char16_t(at[2 * i] << 8 | at[2 * i + 1]));
        position += length;
        return true;
    }

    // True when the list was read, possibly cut short (endedEarly) because the file ended
    // right after one of its entries, which the data stream has always read as the list's end.
    bool readList(QStringList &list, const QString &what, const QString &entry, bool &endedEarly)
    {
        endedEarly = false;
        const qint64 start = position;
        quint32 count = 0;
        if (!readNumber(count, QStringLiteral("the count of the ") + what))
            return false;
        list.clear();
        list.reserve(qsizetype(qMin<qint64>(count, left() / 4)));
        for (quint32 i = 0; i < count; ++i) {
            QString value;
            if (!readString(value, QStringLiteral("%1 %2").arg(entry).arg(i + 1)))
                return false;
            list.append(value);
            if (atEnd() && i + 1 < count) {
                endedEarly = true;
                failure = QStringLiteral("the %1 (count at byte %2) ends with the file at byte %3 "
                                         "after %4 of %5 entries")
                              .arg(what)
                              .arg(start)
                              .arg(position)
                              .arg(i + 1)
                              .arg(count);
                break;
            }
        }
        return true;
    }

    bool fail(const QString &what)
    {
        failure = what;
        return false;
    }

private:
    const QByteArray &bytes;
    qint64 position = 0;
    QString failure;
};

void syncDirectoryOf(const QString &path)
{
    // Makes the rename itself survive a power cut; where a file system cannot sync a
    // directory, the data is already safe and only the rename may be lost.
    const int directory = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    ::fsync(directory);
    ::close(directory);
}

// The bytes go to path + ".tmp" first and are renamed over the path only once every one
// of them was written and synced, so a kill, a crash, a full disk or a power cut leaves
// either the previous file or the new one. The sync costs a few milliseconds and runs at
// most once per publish, update or exit; without it some file systems may keep the rename
// but not the data after a power cut, which would lose the catalogue.
bool replaceFile(const QString &target, const QByteArray &bytes, const char *operation)
{
    // The rename would replace even a file that may not be written to; such a file stays,
    // as it always did.
    const QFileInfo existing(target);
    if (existing.exists() && !existing.isDir() && !existing.isWritable()) {
        qCWarning(zrimPublish).noquote() << operation << "Can't open: " + target;
        return false;
    }
    const QString temporary = target + QStringLiteral(".tmp");
    // A leftover of a save that was killed; NewOnly below also refuses to write through
    // anything else found under that name.
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        qCWarning(zrimPublish).noquote() << operation << "Can't open: " + target;
        return false;
    }
    const auto giveUp = [&](const QString &why) {
        qCWarning(zrimPublish).noquote() << operation << "Can't write: " + target << why;
        file.close();
        QFile::remove(temporary);
        return false;
    };
    // A short count is how a full disk or a size limit shows.
    if (file.write(bytes) != bytes.size())
        return giveUp(file.errorString());
    if (::fsync(file.handle()) != 0)
        return giveUp(QString::fromLocal8Bit(std::strerror(errno)));
    // The replacement keeps the permissions the operator gave the file.
    if (existing.exists())
        file.setPermissions(existing.permissions());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return giveUp(file.errorString());
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
        != 0) {
        qCWarning(zrimPublish).noquote() << operation << "Can't replace: " + target
                             << QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        return false;
    }
    syncDirectoryOf(target);
    return true;
}

} // namespace

CatalogueStateFile::CatalogueStateFile(const QString &path)
    : filePath(path)
{
}

CatalogueStateFile::Contents CatalogueStateFile::read() const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > LargestFile) {
        Contents contents;
        contents.status = Status::Damaged;
        contents.damage = QStringLiteral("the file is %1 bytes long, more than any catalogue").arg(file.size());
        return contents;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Contents contents;
        contents.status = Status::Damaged;
        contents.damage = QStringLiteral("the file cannot be read: ") + file.errorString();
        return contents;
    }
    Contents contents = decode(bytes);
    // The copy keeps what the next save would otherwise replace, so records lost to the
    // damage can still be recovered by hand.
    if (contents.status == Status::Damaged)
        replaceFile(filePath + QStringLiteral(".damaged"), bytes, Q_FUNC_INFO);
    return contents;
}

bool CatalogueStateFile::write(const QList<Record> &records) const
{
    return replaceFile(filePath, encode(records), Q_FUNC_INFO);
}

QByteArray CatalogueStateFile::encode(const QList<Record> &records)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version whose encoding of strings and lists the file has always had;
    // big-endian is the stream's default.
    out.setVersion(QDataStream::Qt_4_8);
    out << qint32(records.size());
    for (const Record &record : records)
        out << record.key << record.dirPath << record.directories << record.mediaFiles;
    return bytes;
}

// What counts as damage: anything but exactly `count` whole records followed by the end of
// the file. A record is kept when all four of its fields were read without running past the
// end of the file. The data stream has always ended a list early when the file ends right
// after one of its entries; such a record is kept with the entries it has (its key, path and
// sub-directories are intact, and the next rescan of the directory finds the files that fell
// off), but since no writer ever leaves a list shorter than its count, the file is still
// reported as damaged: it was cut off. Bytes after the last record are damage as well; all
// records are kept then.
CatalogueStateFile::Contents CatalogueStateFile::decode(const QByteArray &bytes)
{
    Contents contents;
    contents.status = Status::Whole;
    Reader reader(bytes);
    quint32 rawCount = 0;
    if (!reader.readNumber(rawCount, QStringLiteral("the record count"))) {
        contents.status = Status::Damaged;
        contents.damage = reader.problem();
        return contents;
    }
    const auto count = qint32(rawCount);
    if (count < 0) {
        contents.status = Status::Damaged;
        contents.damage = QStringLiteral("the record count at byte 0 is negative (%1)").arg(count);
        return contents;
    }
    contents.records.reserve(qsizetype(qMin<qint64>(count, reader.left() / SmallestRecord)));
    const auto damaged = [&](int number, const QString &what) {
        contents.status = Status::Damaged;
        contents.damage = QStringLiteral("record %1 of %2: %3").arg(number).arg(count).arg(what);
        return contents;
    };
    for (qint32 number = 1; number <= count; ++number) {
        Record record;
        bool endedEarly = false;
        if (!reader.readString(record.key, QStringLiteral("the key"))
            || !reader.readString(record.dirPath, QStringLiteral("the directory path"))
            || !reader.readList(record.directories, QStringLiteral("list of sub-directories"),
                                QStringLiteral("sub-directory"), endedEarly)) {
            return damaged(number, reader.problem());
        }
        // The media files' count is missing: the record is incomplete.
        if (endedEarly) {
            reader.readNumber(rawCount, QStringLiteral("the count of the list of media files"));
            return damaged(number, reader.problem());
        }
        if (!reader.readList(record.mediaFiles, QStringLiteral("list of media files"),
                             QStringLiteral("media file"), endedEarly)) {
            return damaged(number, reader.problem());
        }
        contents.records.append(record);
        if (endedEarly)
            return damaged(number, reader.problem());
    }
    if (!reader.atEnd()) {
        contents.status = Status::Damaged;
        contents.damage = QStringLiteral("%1 bytes follow the last record at byte %2")
                              .arg(reader.left())
                              .arg(reader.offset());
    }
    return contents;
}
