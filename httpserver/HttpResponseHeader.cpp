/*
 * Gathers the status and fields of an answer; toString() puts the text together anew on each call,
 * so fields set later still show up in the next one.
 */
#include "httpserver/HttpResponseHeader.h"

HttpResponseHeader::HttpResponseHeader(int statusCode, const QString &reasonPhrase)
    : m_statusCode(statusCode)
    , m_reasonPhrase(reasonPhrase)
{
}

void HttpResponseHeader::setValue(const QString &key, const QString &value)
{
    m_fields.set(key, value);
}

QString HttpResponseHeader::value(const QString &key) const
{
    return m_fields.value(key);
}

void HttpResponseHeader::setContentType(const QString &type)
{
    setValue(QStringLiteral("content-type"), type);
}

QString HttpResponseHeader::toString() const
{
    // A single arg() call keeps a "%1" inside the reason phrase as it is.
    return QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(QString::number(m_statusCode), m_reasonPhrase)
        + m_fields.toText() + QLatin1String("\r\n");
}
