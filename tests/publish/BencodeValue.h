#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

// A small strict bencode reader, so that tests check .torrent files without the
// library that wrote them. Every value keeps the exact bytes it was decoded from.
struct BencodeValue
{
    enum class Type { Invalid, Integer, String, List, Dictionary };

    Type type = Type::Invalid;
    qint64 integer = 0;
    QByteArray string;
    QList<BencodeValue> list;
    QMap<QByteArray, BencodeValue> dictionary;
    QByteArray raw;

    bool isValid() const { return type != Type::Invalid; }
    bool contains(const QByteArray &key) const { return dictionary.contains(key); }
    // The value under key; an invalid value when this is no dictionary or lacks the key.
    BencodeValue operator[](const QByteArray &key) const { return dictionary.value(key); }

    // Decodes one value that must fill the whole text. Anything not in canonical form
    // (keys out of order or repeated, leading zeros, "-0", trailing bytes) is invalid.
    static BencodeValue decode(const QByteArray &text);
};
