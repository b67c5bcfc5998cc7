/*
 * Turns a request into the object that answers it, in two steps joined by the header: route()
 * stores the info-hash text in its field "torrent", and the producers that createHttpFile() builds
 * look their file up by that field, so route() has to run first.
 */
#include "httpserver/HttpRouter.h"

#include "httpserver/HttpBadRequest.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/HttpTorrentFile.h"
#include "httpserver/HttpTorrentMetadata.h"
#include "util/InfoHash.h"

RouteType route(HttpRequestHeader &header)
{
    const QUrl url = AbstractHttpFile::requestUrl(header);
    if (!url.isValid())
        return RouteBadRequest;
    const QString path = url.path(QUrl::FullyDecoded).trimmed();
    if (path.isEmpty())
        return RouteBadRequest;
    const qsizetype token = hashTokenStart(path);
    if (token < 0)
        return RouteBadRequest;
    header.addValue(QStringLiteral("torrent"), path.mid(token, hashTokenLength));
    // The comparison minds letter case: a path ending in "/torrent" gets the media file, not the
    // .torrent file.
    return path.endsWith(QLatin1String("/TORRENT")) ? RouteTorrentMetadata : RouteTorrentFile;
}

std::unique_ptr<AbstractHttpFile> createHttpFile(RouteType type, const HttpRequestHeader &header,
                                                 HttpServerState &server)
{
    switch (type) {
    case RouteTorrentFile:
        return std::make_unique<HttpTorrentFile>(header, server);
    case RouteTorrentMetadata:
        return std::make_unique<HttpTorrentMetadata>(header, server.published);
    default:
        return std::make_unique<HttpBadRequest>();
    }
}
