#include "httpserver/HttpRequestParser.h"

#include "httpserver/HttpLog.h"


#include <algorithm>

namespace {

const QByteArray headerEnd("\r\n\r\n");

// Content-Length as a number; text that is not a number counts as 0 (the header class's
// rule), a number too long for 64 bits as too large.
qint64 contentLengthOf(const HttpRequestHeader &header)
{
    const QString text = header.value(QStringLiteral("content-length")).trimmed();
    bool ok = false;
    const qulonglong length = text.toULongLong(&ok);
    if (ok)
        return qint64(std::min<qulonglong>(length, HttpRequestParser::MaxContentLength + 1));
    const bool allDigits = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return allDigits ? HttpRequestParser::MaxContentLength + 1 : 0;
}

} // namespace

HttpRequestParser::AppendResult HttpRequestParser::append(const char *data, qsizetype length)
{
    if (m_failed)
        return AppendRequestError;

    qsizetype used = 0;
    if (!m_headerComplete) {
        // What arrived is taken in one piece, up to the size limit, and the end of the header is
        // looked for from the last bytes already held (it may straddle two reads); what follows
        // the end belongs to the body.
        const qsizetype held = m_headerBytes.size();
        const qsizetype taken = std::min(length, MaxHeaderSize - held);
        m_headerBytes.append(data, taken);
        const qsizetype end = m_headerBytes.indexOf(headerEnd, std::max<qsizetype>(held - 3, 0));
        if (end >= 0) {
            m_headerBytes.truncate(end + headerEnd.size());
            used = m_headerBytes.size() - held;
            m_headerComplete = true;
        } else {
            used = taken;
            if (m_headerBytes.size() >= MaxHeaderSize) {
                qCDebug(zrimHttp) << Q_FUNC_INFO << "request header too long";
                m_failed = true;
                return AppendRequestError;
            }
        }
        if (!m_headerComplete)
            return AppendRequestNeedMore;
        if (completeHeader() == AppendRequestError) {
            m_failed = true;
            return AppendRequestError;
        }
    }

    // The body is only counted: it is read to keep the stream in step and then ignored.
    m_bodySize += length - used;
    if (m_bodySize == m_contentLength)
        return AppendRequestComplete;
    if (m_bodySize > m_contentLength) {
        m_failed = true;
        return AppendRequestError;
    }
    return AppendRequestNeedMore;
}

HttpRequestParser::AppendResult HttpRequestParser::completeHeader()
{
    const bool valid = m_header.parse(QString::fromUtf8(m_headerBytes));
    m_headerBytes = QByteArray();
    if (!valid)
        return AppendRequestError;
    m_contentLength = contentLengthOf(m_header);
    if (m_contentLength > MaxContentLength) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << "Content-Length too large";
        return AppendRequestError;
    }
    addRangeFields();
    return AppendRequestNeedMore;
}

void HttpRequestParser::addRangeFields()
{
    // Only "bytes=FIRST-[LAST]" with something before the dash counts; the texts are
    // converted (and checked) by the file producer.
    const QString range = m_header.value(QStringLiteral("Range"));
    const qsizetype dash = range.indexOf(QLatin1Char('-'));
    QString first = QStringLiteral("-1");
    QString last = QStringLiteral("-1");
    if (range.startsWith(QLatin1String("bytes=")) && dash >= 7) {
        first = range.mid(6, dash - 6);
        last = range.mid(dash + 1);
        if (last.isEmpty())
            last = QStringLiteral("-1");
    }
    m_header.addValue(QStringLiteral("offset1"), first);
    m_header.addValue(QStringLiteral("offset2"), last);
}
