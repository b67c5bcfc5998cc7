/*
 * Assembles a zip archive in memory in a single pass over the entries. Each entry adds a local
 * header, its name and its payload to one buffer, and a matching record to a second buffer, the
 * central directory. The directory and the end record are appended last, when their size and
 * position are known. Names and declared sizes go in unchecked.
 */
#include "ZipWriter.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace {

void put16(QByteArray &out, quint32 value)
{
    // Only the low 16 bits survive: 65537 would be written as 1.
    const quint16 little = qToLittleEndian(quint16(value));
    out.append(reinterpret_cast<const char *>(&little), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 4);
}

// 1 January 2020, 00:00, in MS-DOS form.
constexpr quint32 kDosTime = 0;
// The year counts from 1980 in the bits above 9, the month from bit 5: 40 * 512 + 32 + 1 = 20513.
constexpr quint32 kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

// Raw deflate, as zip entries carry it: no zlib header or trailer.
QByteArray deflated(const QByteArray &data)
{
    z_stream stream = {};
    // Negative window bits select the raw format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer has the worst-case size, so a single deflate call with Z_FINISH can complete; it
    // is then cut to the bytes produced.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

ZipWriter::Entry ZipWriter::file(const QByteArray &name, const QByteArray &data, quint32 mode)
{
    return {name, data, mode, 0, std::nullopt, false};
}

ZipWriter::Entry ZipWriter::folder(const QByteArray &name)
{
    return {name, {}, 040755, 0x10, std::nullopt, false};
}

ZipWriter::Entry ZipWriter::symbolicLink(const QByteArray &name, const QByteArray &target)
{
    // A zip entry for a symbolic link stores the link's target as its data.
    return {name, target, 0120777, 0, std::nullopt, false};
}

QByteArray ZipWriter::bytes() const
{
    QByteArray out;
    QByteArray directory;
    for (const Entry &entry : entries) {
        // Taken before anything is appended, since the directory must point at the local header.
        // After a first entry with a 4-byte name and a 20-byte payload this is 30 + 4 + 20 = 54.
        const quint32 offset = quint32(out.size());
        // The checksum covers the real, uncompressed data even when the declared size differs.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()),
                                          uInt(entry.data.size())));
        const QByteArray payload = entry.deflated ? deflated(entry.data) : entry.data;
        const quint32 size = entry.declaredSize.value_or(quint32(entry.data.size()));
        // A stored entry of 7 bytes declared as 1000 says 1000 in both size fields; a deflated one
        // keeps its true packed size.
        const quint32 packedSize = entry.deflated ? quint32(payload.size()) : size;
        // Both headers hold these fields in the same order.
        const auto common = [&](QByteArray &header) {
            put16(header, 20); // version needed: 2.0
            put16(header, 0);  // flags
            put16(header, entry.deflated ? 8 : 0);
            put16(header, kDosTime);
            put16(header, kDosDate);
            put32(header, crc);
            put32(header, packedSize);
            put32(header, size);
            put16(header, quint32(entry.name.size()));
            put16(header, 0); // extra field length
        };
        put32(out, 0x04034b50);
        common(out);
        out += entry.name;
        out += payload;

        put32(directory, 0x02014b50);
        // The high byte names the host system; 3 tells a reader that the attributes carry a Unix
        // mode.
        put16(directory, entry.unixMode ? (3 << 8) | 30 : 20); // made by: Unix or MS-DOS
        common(directory);
        put16(directory, 0); // comment length
        put16(directory, 0); // disk number
        put16(directory, 0); // internal attributes
        // The mode fills the upper 16 bits: 0100644 is 0x81A4 and gives 0x81A40000.
        put32(directory, (entry.unixMode << 16) | entry.dosAttributes);
        put32(directory, offset);
        directory += entry.name;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice: entries on this disk, then entries in total.
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

bool ZipWriter::write(const QString &path) const
{
    QFile file(path);
    const QByteArray data = bytes();
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
