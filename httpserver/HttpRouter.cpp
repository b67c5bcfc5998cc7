#include "httpserver/HttpRouter.h"

#include "httpserver/HttpBadRequest.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpTorrentFile.h"
#include "httpserver/HttpTorrentMetadata.h"

namespace {

constexpr qsizetype TokenLength = 40;

bool isTokenChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// The first run of TokenLength token characters (a longer run gives its first ones).
QString findToken(const QString &path)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        run = isTokenChar(path.at(i)) ? run + 1 : 0;
        if (run == TokenLength)
            return path.mid(i + 1 - TokenLength, TokenLength);
    }
    return QString();
}

} // namespace

RouteType route(HttpRequestHeader &header)
{
    const QUrl url = AbstractHttpFile::requestUrl(header);
    if (!url.isValid())
        return RouteBadRequest;
    const QString path = url.path(QUrl::FullyDecoded).trimmed();
    if (path.isEmpty())
        return RouteBadRequest;
    const QString token = findToken(path);
    if (token.isEmpty())
        return RouteBadRequest;
    header.addValue(QStringLiteral("torrent"), token);
    return path.endsWith(QLatin1String("/TORRENT")) ? RouteTorrentMetadata : RouteTorrentFile;
}

std::unique_ptr<AbstractHttpFile> createHttpFile(RouteType type, const HttpRequestHeader &header)
{
    switch (type) {
    case RouteTorrentFile:
        return std::make_unique<HttpTorrentFile>(header);
    case RouteTorrentMetadata:
        return std::make_unique<HttpTorrentMetadata>(header);
    default:
        return std::make_unique<HttpBadRequest>();
    }
}
