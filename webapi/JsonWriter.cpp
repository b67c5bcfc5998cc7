/*
 * Appends JSON text directly to one buffer, with a stack of flags, one per open object or array,
 * deciding where commas go. Nesting is not checked: an end call without its begin would pop an
 * empty stack.
 */
#include "webapi/JsonWriter.h"

#include <cmath>

void JsonWriter::separate()
{
    // A value after its key takes no comma. Otherwise the first entry only clears the flag and
    // later ones add a comma: values 1 and 2 in an array give "[1,2]".
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!empty.empty()) {
        if (!empty.back())
            out += ',';
        empty.back() = false;
    }
}

JsonWriter &JsonWriter::beginObject()
{
    separate();
    out += '{';
    empty.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    out += '}';
    empty.pop_back();
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    separate();
    out += '[';
    empty.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    out += ']';
    empty.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name)
{
    separate();
    out += '"';
    out.append(name.data(), qsizetype(name.size()));
    out += "\":";
    afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(const QString &text)
{
    separate();
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    separate();
    out += QByteArray::number(number);
    return *this;
}

JsonWriter &JsonWriter::value(double number)
{
    separate();
    // JSON has no infinities or NaN.
    out += std::isfinite(number) ? QByteArray::number(number) : QByteArray("null");
    return *this;
}

JsonWriter &JsonWriter::value(bool truth)
{
    separate();
    out += truth ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    out += "null";
    return *this;
}

JsonWriter &JsonWriter::textOrNull(const QString &text)
{
    return text.isEmpty() ? null() : value(text);
}
