#pragma once

#include "httpserver/HttpHeaderFields.h"

#include <QString>

// The header of an HTTP/1.1 answer: status line and fields in the order they were set.
class HttpResponseHeader
{
public:
    HttpResponseHeader(int statusCode, const QString &reasonPhrase);

    // Replaces the value of the first field called key (any letter case) in its place, or
    // appends a new field when there is none.
    void setValue(const QString &key, const QString &value);
    // The first field called key (any letter case); empty when there is none.
    QString value(const QString &key) const;
    // Sets the field "content-type", its name written in lower case.
    void setContentType(const QString &type);

    // "HTTP/1.1 200 OK\r\n", one "name: value\r\n" line per field, then "\r\n".
    QString toString() const;

private:
    int m_statusCode;
    QString m_reasonPhrase;
    HttpHeaderFields m_fields;
};
