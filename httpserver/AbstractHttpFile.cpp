/*
 * Supplies what answer producers have in common: the request target, two canned error answers, the
 * closing header fields and defaults for the file-sending interface. A producer that overrides
 * only readData() works with these defaults, as its body then goes out block by block.
 */
#include "httpserver/AbstractHttpFile.h"

#include "httpserver/HttpLog.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"

AbstractHttpFile::AbstractHttpFile(const HttpRequestHeader &header)
    : m_target(header.path())
{
}

QUrl AbstractHttpFile::url() const
{
    return m_target.isEmpty() ? QUrl() : QUrl::fromEncoded(m_target.toUtf8(), QUrl::TolerantMode);
}

AbstractHttpFile::~AbstractHttpFile() = default;

QUrl AbstractHttpFile::requestUrl(const HttpRequestHeader &header)
{
    return QUrl::fromEncoded(header.path().toUtf8(), QUrl::TolerantMode);
}

QByteArray AbstractHttpFile::http404NotFound()
{
    qCDebug(zrimHttp) << Q_FUNC_INFO;
    // The length is written by hand: 43 bytes up to the end of the head plus 42 for the rest make
    // 85. A changed text needs a new number.
    return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n"
                             "Content-Length: 85\r\n"
                             "Content-Type: text/html\r\n"
                             "Server: Microsoft-IIS/6.0\r\n"
                             "\r\n"
                             "<html><head><title>Not Found</title></head>"
                             "<body><h1>404 Not Found</h1></body></html>");
}

QByteArray AbstractHttpFile::http503ServiceUnavailable()
{
    qCDebug(zrimHttp) << Q_FUNC_INFO;
    // Here the two parts have 53 and 52 bytes, which makes 105.
    return QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n"
                             "Content-Length: 105\r\n"
                             "Content-Type: text/html\r\n"
                             "Server: Nginx\r\n"
                             "\r\n"
                             "<html><head><title>Service Unavailable</title></head>"
                             "<body><h1>503 Service Unavailable</h1></body></html>");
}

AbstractHttpFile::FileRegion AbstractHttpFile::fileRegion() const
{
    // Length 0 keeps the connection on readData().
    return {};
}

AbstractHttpFile::ServedFile AbstractHttpFile::servedFile() const
{
    // Naming no file keeps the answer out of the connection's live answers.
    return {};
}

// Nothing to move on: the connection reports sent bytes only for a region that fileRegion()
// offered.
void AbstractHttpFile::regionSent(qint64)
{
}

void AbstractHttpFile::regionStalled()
{
}

void AbstractHttpFile::addTrailingFields(HttpResponseHeader &header, const char *mediaType)
{
    header.setValue(QStringLiteral("Accept-Ranges"), QStringLiteral("bytes"));
    header.setContentType(QLatin1String(mediaType));
    header.setValue(QStringLiteral("Server"), QStringLiteral("Nginx"));
    // HttpConnection serves one request per connection, and this tells the client so.
    header.setValue(QStringLiteral("Connection"), QStringLiteral("Close"));
}
