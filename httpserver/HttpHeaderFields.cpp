/*
 * Keeps the fields as a plain list searched from the front; look-ups and set() rest on indexOf(),
 * so they agree on which of several equal names counts.
 */
#include "httpserver/HttpHeaderFields.h"

qsizetype HttpHeaderFields::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].first.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString HttpHeaderFields::value(const QString &key) const
{
    const qsizetype i = indexOf(key);
    // A missing name gives a null string, which isEmpty() cannot tell from a field sent with an
    // empty value; contains() can.
    return i < 0 ? QString() : m_fields[i].second;
}

bool HttpHeaderFields::contains(const QString &key) const
{
    return indexOf(key) >= 0;
}

void HttpHeaderFields::append(const QString &key, const QString &value)
{
    m_fields.append(qMakePair(key, value));
}

void HttpHeaderFields::set(const QString &key, const QString &value)
{
    const qsizetype i = indexOf(key);
    if (i < 0)
        append(key, value);
    else
        m_fields[i].second = value;
}

QString HttpHeaderFields::toText() const
{
    QString text;
    for (const auto &field : m_fields)
        text += field.first + QLatin1String(": ") + field.second + QLatin1String("\r\n");
    return text;
}
