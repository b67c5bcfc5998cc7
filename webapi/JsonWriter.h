#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

// Writes compact JSON text straight into one buffer: for the long lists of the API (pages of
// a thousand files), where building QJsonObjects first costs several times as much. Strings
// are escaped as JSON requires (quote, backslash, control characters); keys are plain ASCII
// given by the code. The caller nests begin and end calls properly.
class JsonWriter
{
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    // The key of the next value in an object.
    JsonWriter &key(std::string_view name);

    JsonWriter &value(const QString &text);
    JsonWriter &value(qint64 number);
    JsonWriter &value(int number) { return value(qint64(number)); }
    JsonWriter &value(double number);
    JsonWriter &value(bool truth);
    JsonWriter &null();
    // A string, or null when it is empty.
    JsonWriter &textOrNull(const QString &text);

    // key and value at once.
    template <typename Value>
    JsonWriter &field(std::string_view name, const Value &v)
    {
        return key(name).value(v);
    }

    const QByteArray &text() const { return out; }

private:
    // A comma before any value but the first of its object or array.
    void separate();

    QByteArray out;
    std::vector<bool> empty; // per open object or array: nothing written in it yet
    bool afterKey = false;
};
