/*
 * Turns the text of a request header into method, target, version and fields, and back into text.
 * parse() joins folded lines first, then gives the first line to parseRequestLine() and the others
 * to parseFieldLine(), ending at the first one refused. m_valid is set last, so a failed parse may
 * leave the method or some fields filled in while isValid() is false.
 */
#include "httpserver/HttpRequestHeader.h"

#include <QStringList>

HttpRequestHeader::HttpRequestHeader(const QString &text)
{
    parse(text);
}

bool HttpRequestHeader::parse(const QString &text)
{
    *this = HttpRequestHeader();

    // The line end of the first line decides how every line ends.
    const qsizetype firstFeed = text.indexOf(QLatin1Char('\n'));
    // The test for > 0 covers a text without a line feed (-1) and one that starts with it, where
    // there is no character before it to look at.
    const bool crlf = firstFeed > 0 && text.at(firstFeed - 1) == QLatin1Char('\r');
    QStringList raw = text.trimmed().split(crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    // Must come before the loop below, which reads the first character of each line.
    raw.removeAll(QString());

    // Folded lines (starting with white space) continue the line before them.
    QStringList lines;
    for (const QString &line : std::as_const(raw)) {
        if (!line.at(0).isSpace())
            lines.append(line);
        else if (!lines.isEmpty())
            lines.last() += QLatin1Char(' ') + line.trimmed();
    }
    if (lines.isEmpty() || !parseRequestLine(lines.first()))
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!parseFieldLine(lines.at(i)))
            return false;
    }
    m_valid = true;
    return true;
}

bool HttpRequestHeader::parseRequestLine(const QString &line)
{
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    if (parts.size() < 3)
        return false;
    const QString &version = parts.at(2);
    // The length is tested first because positions 5 to 7 are read next. Characters after the
    // eighth are ignored: "HTTP/1.10" counts as 1.1.
    if (version.size() < 8 || !version.startsWith(QLatin1String("HTTP/")) || !version.at(5).isDigit()
        || version.at(6) != QLatin1Char('.') || !version.at(7).isDigit()) {
        return false;
    }
    m_method = parts.at(0);
    m_path = parts.at(1);
    m_majorVersion = version.at(5).digitValue();
    m_minorVersion = version.at(7).digitValue();
    return true;
}

bool HttpRequestHeader::parseFieldLine(const QString &line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // Only the first colon separates, so "Host: a:80" gives the value "a:80".
    addValue(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return true;
}

QString HttpRequestHeader::value(const QString &key) const
{
    return m_fields.value(key);
}

bool HttpRequestHeader::hasKey(const QString &key) const
{
    return m_fields.contains(key);
}

void HttpRequestHeader::addValue(const QString &key, const QString &value)
{
    m_fields.append(key, value);
}

QString HttpRequestHeader::toString() const
{
    // One arg() call: a target holding "%3" must not be substituted again.
    return QStringLiteral("%1 %2 HTTP/%3.%4\r\n")
               .arg(m_method, m_path, QString::number(m_majorVersion), QString::number(m_minorVersion))
        + m_fields.toText() + QLatin1String("\r\n");
}
