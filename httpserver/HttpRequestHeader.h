#pragma once

#include "httpserver/HttpHeaderFields.h"

#include <QString>

// A parsed HTTP request header: request line, then "name: value" fields in the order they
// were received or added. Look-ups take the first field of a name, compared without regard
// to letter case, so a field a client sent comes before one added later under the same name.
class HttpRequestHeader
{
public:
    // An invalid, empty header.
    HttpRequestHeader() = default;
    // Parses the header text (see parse()).
    explicit HttpRequestHeader(const QString &text);

    // Replaces the content with the header text. Lines end in "\r\n" (or "\n" when the first
    // line ends in a bare line feed); a line starting with white space continues the previous
    // one. The first line must split at white space into method, target and a version of the
    // form "HTTP/d.d"; every other line must hold a colon between name and value (both are
    // trimmed). Returns whether the text is valid; so does isValid() afterwards.
    bool parse(const QString &text);
    bool isValid() const { return m_valid; }

    QString method() const { return m_method; }
    // The request target exactly as sent.
    QString path() const { return m_path; }
    int majorVersion() const { return m_majorVersion; }
    int minorVersion() const { return m_minorVersion; }

    // The value of the first field called key (any letter case); empty when there is none.
    QString value(const QString &key) const;
    bool hasKey(const QString &key) const;
    // Appends a field; an existing field of the same name keeps its place in front of it.
    void addValue(const QString &key, const QString &value);

    // Request line, one "name: value" line per field, each ended by "\r\n", then "\r\n".
    QString toString() const;

private:
    bool parseRequestLine(const QString &line);
    bool parseFieldLine(const QString &line);

    QString m_method;
    QString m_path;
    int m_majorVersion = 0;
    int m_minorVersion = 0;
    HttpHeaderFields m_fields;
    bool m_valid = false;
};
