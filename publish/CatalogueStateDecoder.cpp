#include "publish/CatalogueStateDecoder.h"

#include <algorithm>
#include <optional>

namespace {

using Record = CatalogueStateFile::Record;
using Piece = CatalogueStateDecoder::Piece;

constexpr quint32 NullStringLength = 0xFFFFFFFFu;
// Key and DirPath lengths and the two list counts: the least one record can take.
constexpr qint64 SmallestRecord = 16;
// A key longer than this (in bytes) is not looked for: no directory path is that long.
constexpr quint32 LongestKey = 2 * 32768;

// Walks the bytes of one file, up to an end, and says what went wrong where. Nothing is
// allocated ahead from a count: every value read consumes bytes that are really there, so a
// corrupt count ends the reading when the bytes end.
class Reader
{
public:
    Reader(const QByteArray &bytes, qint64 from, qint64 end)
        : bytes(bytes)
        , position(from)
        , end(end)
    {
    }

    qint64 offset() const { return position; }
    qint64 left() const { return end - position; }
    bool atEnd() const { return left() == 0; }
    const QString &problem() const { return failure; }

    bool readNumber(quint32 &value, const QString &what)
    {
        if (left() < 4) {
            return fail(left() == 0 ? QStringLiteral("the file ends at byte %1 before %2").arg(position).arg(what)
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
        value = decodeText(position, length);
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

    // The entries of a list up to the first one that cannot be read; true when all were.
    // Empty entries are left out: no path is empty, but a damaged count reads the zero count
    // that follows as one.
    bool salvageList(QStringList &list)
    {
        quint32 count = 0;
        if (!readNumber(count, QString()))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString value;
            if (!readString(value, QString()))
                return false;
            if (!value.isEmpty())
                list.append(value);
        }
        return true;
    }

    QString decodeText(qint64 at, quint32 length) const
    {
        if (length == 0)
            return QString::fromLatin1("", 0); // empty, which the file tells apart from null
        const auto *from = reinterpret_cast<const uchar *>(bytes.constData() + at);
        QString text(qsizetype(length / 2), Qt::Uninitialized);
        QChar *out = text.data();
        for (quint32 i = 0; i < length / 2; ++i)
            out[i] = QChar(char16_t(from[2 * i] << 8 | from[2 * i + 1]));
        return text;
    }

    bool fail(const QString &what)
    {
        failure = what;
        return false;
    }

private:
    const QByteArray &bytes;
    qint64 position;
    qint64 end;
    QString failure;
};

// One record as the stream reads it. cut: a list ended with the file after one of its
// entries; the record holds what was read.
bool readRecord(Reader &reader, Record &record, bool &cut)
{
    if (!reader.readString(record.key, QStringLiteral("the key"))
        || !reader.readString(record.dirPath, QStringLiteral("the directory path"))
        || !reader.readList(record.directories, QStringLiteral("list of sub-directories"),
                            QStringLiteral("sub-directory"), cut)) {
        return false;
    }
    if (cut) {
        // The media files' count is missing: the record is incomplete.
        quint32 count = 0;
        reader.readNumber(count, QStringLiteral("the count of the list of media files"));
        return false;
    }
    return reader.readList(record.mediaFiles, QStringLiteral("list of media files"), QStringLiteral("media file"),
                           cut);
}

// A record's start as every writer has made it: a non-empty key followed by the path it is
// the lower case of.
bool isRecordStart(const QByteArray &bytes, qint64 at)
{
    Reader reader(bytes, at, bytes.size());
    quint32 keyLength = 0;
    if (!reader.readNumber(keyLength, {}) || keyLength == 0 || keyLength % 2 != 0 || keyLength > LongestKey
        || qint64(keyLength) + 4 > reader.left()) {
        return false;
    }
    const qint64 pathAt = at + 4 + keyLength;
    Reader pathReader(bytes, pathAt, bytes.size());
    quint32 pathLength = 0;
    if (!pathReader.readNumber(pathLength, {}) || pathLength == 0 || pathLength % 2 != 0
        || pathLength > LongestKey || qint64(pathLength) > pathReader.left()) {
        return false;
    }
    const QString key = reader.decodeText(at + 4, keyLength);
    return reader.decodeText(pathAt + 4, pathLength).toLower() == key;
}

// The key, the path and the entries that can still be read of a damaged record, up to end;
// nothing when not even its key and path can, or they are empty (zeroed bytes read so).
std::optional<Record> salvage(const QByteArray &bytes, qint64 at, qint64 end)
{
    Reader reader(bytes, at, end);
    Record record;
    if (!reader.readString(record.key, {}) || !reader.readString(record.dirPath, {}) || record.key.isEmpty()
        || record.dirPath.isEmpty()) {
        return std::nullopt;
    }
    if (reader.salvageList(record.directories))
        reader.salvageList(record.mediaFiles);
    return record;
}

// The records of a damaged file. They are looked for at every place where the stream's own
// reading found one whole (`walked`, which may have run on into the next record when a
// damaged count made it read too far) and at every place where a record's start is found.
// A record read from one of those places that ends exactly at another (or at the end of the
// file) is taken whole, and the places it covers are passed over; any other is salvaged up
// to the next place. No directory has an empty key or path: a record read so is left out.
QList<Piece> findRecords(const QByteArray &bytes, const QList<qint64> &walked)
{
    QList<qint64> starts = walked;
    for (qint64 at = 4; at + SmallestRecord <= bytes.size(); ++at) {
        if (isRecordStart(bytes, at))
            starts.append(at);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    QList<Piece> pieces;
    qsizetype index = 0;
    while (index < starts.size()) {
        const qint64 at = starts[index];
        const qint64 next = index + 1 < starts.size() ? starts[index + 1] : bytes.size();
        Reader reader(bytes, at, bytes.size());
        Record record;
        bool cut = false;
        if (readRecord(reader, record, cut) && !cut && !record.key.isEmpty() && !record.dirPath.isEmpty()) {
            const qint64 end = reader.offset();
            const auto following = std::lower_bound(starts.cbegin() + index, starts.cend(), end);
            if (end == bytes.size() || (following != starts.cend() && *following == end)) {
                pieces.append({record, true, at});
                index = following - starts.cbegin();
                continue;
            }
        }
        if (std::optional<Record> part = salvage(bytes, at, next))
            pieces.append({*part, false, at});
        ++index;
    }
    return pieces;
}

} // namespace

// What counts as damage: anything but exactly `count` whole records followed by the end of
// the file. The data stream has always ended a list early when the file ends right after one
// of its entries; the record is then kept with the entries it has, and the file is still
// reported as damaged, since no writer ever leaves a list shorter than its count.
CatalogueStateDecoder::Result CatalogueStateDecoder::decode(const QByteArray &bytes)
{
    Result result;
    Reader reader(bytes, 0, bytes.size());
    quint32 rawCount = 0;
    if (!reader.readNumber(rawCount, QStringLiteral("the record count"))) {
        result.problem = reader.problem();
        return result;
    }
    const auto count = qint32(rawCount);
    QList<qint64> walked;
    if (count < 0)
        result.problem = QStringLiteral("the record count at byte 0 is negative (%1)").arg(count);
    for (qint32 number = 1; number <= count && result.problem.isEmpty(); ++number) {
        const qint64 at = reader.offset();
        Record record;
        bool cut = false;
        if (!readRecord(reader, record, cut) || cut) {
            result.problem = QStringLiteral("record %1 of %2: %3").arg(number).arg(count).arg(reader.problem());
        } else {
            walked.append(at);
            result.pieces.append({record, true, at});
        }
    }
    if (result.problem.isEmpty() && !reader.atEnd()) {
        result.problem = QStringLiteral("%1 bytes follow the last record at byte %2")
                             .arg(reader.left())
                             .arg(reader.offset());
    }
    result.whole = result.problem.isEmpty();
    if (!result.whole)
        result.pieces = findRecords(bytes, walked);
    return result;
}
