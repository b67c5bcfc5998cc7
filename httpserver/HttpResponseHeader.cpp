#include "httpserver/HttpResponseHeader.h"

HttpResponseHeader::HttpResponseHeader(int statusCode, const QString &reasonPhrase,
                                       int majorVersion, int minorVersion)
    : m_statusCode(statusCode)
    , m_reasonPhrase(reasonPhrase)
    , m_majorVersion(majorVersion)
    , m_minorVersion(minorVersion)
{
}

void HttpResponseHeader::setValue(const QString &key, const QString &value)
{
    for (auto &field : m_values) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    m_values.append(qMakePair(key, value));
}

QString HttpResponseHeader::value(const QString &key) const
{
    for (const auto &field : m_values) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QString();
}

void HttpResponseHeader::setContentType(const QString &type)
{
    setValue(QStringLiteral("content-type"), type);
}

QString HttpResponseHeader::toString() const
{
    QString text = QStringLiteral("HTTP/%1.%2 %3 %4\r\n")
                       .arg(QString::number(m_majorVersion), QString::number(m_minorVersion),
                            QString::number(m_statusCode), m_reasonPhrase);
    for (const auto &field : m_values)
        text += field.first + QLatin1String(": ") + field.second + QLatin1String("\r\n");
    return text + QLatin1String("\r\n");
}
