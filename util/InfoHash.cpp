/*
 * Converts info-hashes to and from hexadecimal text and finds where a hash-like token starts in a
 * longer text. hashTokenStart() accepts any letter, digit or underscore, so hashFromText() can
 * still answer with the all-zero hash for a token it found.
 */
#include "util/InfoHash.h"

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString hashToText(const lt::sha1_hash &hash)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text(2 * int(hash.size()), Qt::Uninitialized);
    int at = 0;
    for (const char byte : hash) {
        // A plain char may be signed; without the cast a byte such as 0xAB could give a negative
        // index into `digits`.
        const auto value = static_cast<unsigned char>(byte);
        text[at++] = QLatin1Char(digits[value >> 4]);
        text[at++] = QLatin1Char(digits[value & 0x0F]);
    }
    return text;
}

lt::sha1_hash hashFromText(const QString &text)
{
    lt::sha1_hash hash;
    if (text.size() < 2 * int(hash.size()))
        return lt::sha1_hash();
    for (int i = 0; i < int(hash.size()); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // A fresh hash is returned so that the pairs already stored do not leak out as a partial
        // result.
        if (high < 0 || low < 0)
            return lt::sha1_hash();
        hash[i] = static_cast<char>((high << 4) | low);
    }
    return hash;
}

bool isValidHash(const lt::sha1_hash &hash)
{
    return !hash.is_all_zeros();
}

qsizetype hashTokenStart(const QString &text)
{
    const auto isTokenChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
    };
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        run = isTokenChar(text.at(i)) ? run + 1 : 0;
        // A run starting at index 5 reaches 40 at i = 44, and 44 + 1 - 40 gives 5 back.
        if (run == hashTokenLength)
            return i + 1 - hashTokenLength;
    }
    return -1;
}
