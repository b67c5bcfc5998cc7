#include "CountryDatabaseFile.h"

#include <QFile>

#include <GeoIP.h>

// The country edition is a binary tree walked from the address's highest bit: a node is two
// 3-byte little-endian records (bit 0, bit 1), each either the next node's number or, from
// countryBegin on, the answer countryBegin + country id. A file without a structure-info
// trailer is read as that edition.
bool writeLoopbackCountryDatabase(const QString &path, const char *countryCode)
{
    constexpr quint32 countryBegin = 16776960;
    const int id = GeoIP_id_by_code(countryCode);
    if (id <= 0)
        return false;
    QByteArray tree;
    const auto record = [&tree](quint32 value) {
        tree.append(char(value & 0xff));
        tree.append(char((value >> 8) & 0xff));
        tree.append(char((value >> 16) & 0xff));
    };
    constexpr int firstByte = 127;
    for (int node = 0; node < 8; ++node) {
        const bool bit = firstByte & (0x80 >> node);
        const quint32 onPath = node < 7 ? quint32(node + 1) : countryBegin + quint32(id);
        record(bit ? countryBegin : onPath);
        record(bit ? onPath : countryBegin);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(tree) == tree.size();
}
