/*
 * Decodes bencoded bytes into a tree of values by recursive descent, with one read position shared
 * by all levels. Each level starts where the previous one stopped, and a failure at any depth
 * discards the whole result. Only canonical input is accepted: no padded numbers, no unsorted or
 * repeated keys, and no bytes after the outermost value.
 */
#include "BencodeValue.h"

namespace {

class Reader
{
public:
    explicit Reader(const QByteArray &text) : text(text) {}

    BencodeValue value(int depth = 0)
    {
        const qsizetype start = at;
        BencodeValue result;
        // The depth limit bounds the recursion, so deeply nested input cannot exhaust the stack.
        if (depth > 64 || at >= text.size())
            return {};
        const char lead = text.at(at);
        if (lead == 'i') {
            ++at;
            if (!integer('e', result.integer))
                return {};
            result.type = BencodeValue::Type::Integer;
        } else if (lead >= '0' && lead <= '9') {
            qint64 length = 0;
            // The position is already past the colon, so the length is compared with the bytes
            // left: in "4:spam" that is 4 against 6 - 2.
            if (!integer(':', length) || length < 0 || length > text.size() - at)
                return {};
            result.string = text.mid(at, length);
            at += length;
            result.type = BencodeValue::Type::String;
        } else if (lead == 'l' || lead == 'd') {
            ++at;
            while (at < text.size() && text.at(at) != 'e') {
                if (lead == 'l') {
                    const BencodeValue item = value(depth + 1);
                    if (!item.isValid())
                        return {};
                    result.list.append(item);
                    continue;
                }
                const BencodeValue key = value(depth + 1);
                // Keys must rise strictly in byte order. Since the map is sorted, comparing with
                // its last key is enough to reject duplicates too.
                if (key.type != BencodeValue::Type::String
                    || (!result.dictionary.isEmpty() && result.dictionary.lastKey() >= key.string))
                    return {};
                const BencodeValue item = value(depth + 1);
                if (!item.isValid())
                    return {};
                result.dictionary.insert(key.string, item);
            }
            if (at >= text.size())
                return {};
            ++at;
            result.type = lead == 'l' ? BencodeValue::Type::List : BencodeValue::Type::Dictionary;
        } else {
            return {};
        }
        // Keeps the exact source bytes of this value, markers included, for each nested value as
        // well.
        result.raw = text.mid(start, at - start);
        return result;
    }

    bool atEnd() const { return at == text.size(); }

private:
    // Digits up to the end mark, in canonical form.
    bool integer(char end, qint64 &number)
    {
        const qsizetype stop = text.indexOf(end, at);
        if (stop < 0)
            return false;
        const QByteArray digits = text.mid(at, stop - at);
        const bool negative = digits.startsWith('-');
        const QByteArray magnitude = negative ? digits.mid(1) : digits;
        // Accepts "0" but refuses "", "-", "-0" and "03", so each number has a single spelling.
        if (magnitude.isEmpty() || (magnitude.startsWith('0') && (magnitude.size() > 1 || negative)))
            return false;
        for (const char c : magnitude) {
            if (c < '0' || c > '9')
                return false;
        }
        bool ok = false;
        // Digits alone do not guarantee a fit: a number beyond 64 bits clears the flag and fails
        // here.
        number = digits.toLongLong(&ok);
        at = stop + 1;
        return ok;
    }

    // Held by reference, so the input must outlive the reader.
    const QByteArray &text;
    qsizetype at = 0;
};

} // namespace

BencodeValue BencodeValue::decode(const QByteArray &text)
{
    Reader reader(text);
    BencodeValue result = reader.value();
    // "i1ei2e" stops after the first integer, so a default value is returned instead of 1.
    return reader.atEnd() ? result : BencodeValue();
}
