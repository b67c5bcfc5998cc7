#include "publish/CatalogueStateFile.h"

#include "publish/CatalogueStateDecoder.h"
#include "publish/PublishLog.h"
#include "util/RegularFile.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Far beyond any catalogue (a million files take a few hundred MB); a larger file is not
// read into memory at all.
constexpr qint64 LargestFile = qint64(1) << 30;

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
bool replaceFile(const QString &target, const QByteArray &bytes, const char *operation,
                 const std::function<void()> &beforeRename = {})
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
    if (beforeRename)
        beforeRename();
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

using Piece = CatalogueStateDecoder::Piece;

QString describe(const CatalogueStateFile::Record &record)
{
    return QStringLiteral("\"%1\" (%2 files)").arg(record.dirPath).arg(record.mediaFiles.size());
}

// The record with the entries of the other that it lacks appended.
CatalogueStateFile::Record unite(CatalogueStateFile::Record record, const CatalogueStateFile::Record &other)
{
    const auto add = [](QStringList &list, const QStringList &more) {
        const QSet<QString> known(list.cbegin(), list.cend());
        for (const QString &entry : more) {
            if (!known.contains(entry))
                list.append(entry);
        }
    };
    add(record.directories, other.directories);
    add(record.mediaFiles, other.mediaFiles);
    return record;
}

QString previousOf(const QString &filePath)
{
    return filePath + QStringLiteral(".1");
}

// Every whole record of the damaged file; for a directory that it holds only in part, the
// record of the previous file, when that lists it, with the entries read of the damaged one
// added; else the part; then the directories that only the previous file lists.
CatalogueStateFile::Contents recover(const QString &filePath, const QString &problem, const QList<Piece> &pieces)
{
    QList<Piece> previous;
    const RegularFile file = RegularFile::open(previousOf(filePath), LargestFile);
    if (const std::optional<QByteArray> bytes = file.readAll())
        previous = CatalogueStateDecoder::decode(*bytes).pieces;
    QHash<QString, const CatalogueStateFile::Record *> earlier;
    for (const Piece &piece : std::as_const(previous)) {
        if (!earlier.contains(piece.record.key))
            earlier.insert(piece.record.key, &piece.record);
    }

    CatalogueStateFile::Contents contents;
    contents.status = CatalogueStateFile::Status::Damaged;
    QSet<QString> taken;
    QStringList whole, inPart, fromPrevious;
    for (const Piece &piece : pieces) {
        const QString &key = piece.record.key;
        if (taken.contains(key))
            continue;
        taken.insert(key);
        if (!piece.whole)
            contents.scanAgain.append(piece.record.dirPath);
        if (piece.whole) {
            contents.records.append(piece.record);
            whole.append(describe(piece.record));
        } else if (const CatalogueStateFile::Record *before = earlier.value(key)) {
            contents.records.append(unite(*before, piece.record));
            fromPrevious.append(describe(contents.records.last()));
        } else {
            contents.records.append(piece.record);
            inPart.append(describe(piece.record));
        }
    }
    for (const Piece &piece : std::as_const(previous)) {
        if (taken.contains(piece.record.key))
            continue;
        taken.insert(piece.record.key);
        contents.records.append(piece.record);
        contents.scanAgain.append(piece.record.dirPath);
        fromPrevious.append(describe(piece.record));
    }

    QStringList found;
    if (!whole.isEmpty())
        found.append(QStringLiteral("from %1: %2").arg(filePath, whole.join(QStringLiteral(", "))));
    if (!inPart.isEmpty())
        found.append(QStringLiteral("in part from %1: %2").arg(filePath, inPart.join(QStringLiteral(", "))));
    if (!fromPrevious.isEmpty())
        found.append(QStringLiteral("from %1: %2").arg(previousOf(filePath), fromPrevious.join(QStringLiteral(", "))));
    contents.damage = problem + QStringLiteral(". ")
                      + (found.isEmpty() ? QStringLiteral("Nothing recovered")
                                         : QStringLiteral("Recovered ") + found.join(QStringLiteral("; ")));
    return contents;
}

// Only a file that reads whole is kept: a damaged one would replace the good copy that a
// later recovery needs. A failure to keep it is warned about, and the save goes on.
void keepPrevious(const QString &filePath)
{
    const RegularFile file = RegularFile::open(filePath, LargestFile);
    const std::optional<QByteArray> bytes = file.readAll();
    if (bytes && CatalogueStateDecoder::decode(*bytes).whole)
        replaceFile(previousOf(filePath), *bytes, Q_FUNC_INFO);
}

QList<CatalogueStateFile::Record> recordsOf(const QList<Piece> &pieces)
{
    QList<CatalogueStateFile::Record> records;
    records.reserve(pieces.size());
    for (const Piece &piece : pieces)
        records.append(piece.record);
    return records;
}

} // namespace

CatalogueStateFile::CatalogueStateFile(const QString &path)
    : filePath(path)
{
}

CatalogueStateFile::Contents CatalogueStateFile::read() const
{
    const RegularFile file = RegularFile::open(filePath, LargestFile);
    if (file.status() == RegularFile::Status::Missing)
        return {};
    const std::optional<QByteArray> bytes = file.readAll();
    if (!bytes) {
        const QString why = file.isOpen() ? QStringLiteral("the read failed") : file.problem();
        return recover(filePath, QStringLiteral("the file cannot be read (%1)").arg(why), {});
    }
    const CatalogueStateDecoder::Result result = CatalogueStateDecoder::decode(*bytes);
    if (result.whole)
        return {Status::Whole, recordsOf(result.pieces), {}, {}};
    // The copy keeps what the next save would otherwise replace, for a look by hand.
    const QString aside = filePath + QStringLiteral(".damaged");
    replaceFile(aside, *bytes, Q_FUNC_INFO);
    return recover(filePath, result.problem + QStringLiteral("; kept as ") + aside, result.pieces);
}

bool CatalogueStateFile::write(const QList<Record> &records) const
{
    // The file replaced becomes the previous one, once the new one is safely written.
    return replaceFile(filePath, encode(records), Q_FUNC_INFO, [this] { keepPrevious(filePath); });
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

CatalogueStateFile::Contents CatalogueStateFile::decode(const QByteArray &bytes)
{
    const CatalogueStateDecoder::Result result = CatalogueStateDecoder::decode(bytes);
    return {result.whole ? Status::Whole : Status::Damaged, recordsOf(result.pieces), result.problem, {}};
}
