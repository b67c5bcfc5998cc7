/*
 * Folds UTF-16 units, in order, into a 28-bit value.
 */
#include "util/Qt4StringHash.h"

quint32 qt4StringHash(const QString &text)
{
    quint32 h = 0;
    for (const QChar c : text) {
        h = (h << 4) + c.unicode();
        h ^= (h & 0xF0000000u) >> 23;
        h &= 0x0FFFFFFFu;
    }
    return h;
}
