#pragma once

#include <memory>

class AbstractHttpFile;
class HttpRequestHeader;
struct HttpServerState;

// Which producer answers a request. The underlying type is fixed, so any int converts to a
// RouteType; values without a name are bad requests (see createHttpFile()).
enum RouteType : int {
    RouteBadRequest = 0,
    RouteTorrentFile = 1,
    RouteTorrentMetadata = 2,
};

// Looks at the path of the request target (percent-decoded, trimmed): the first run of 40
// characters from A-Z, a-z, 0-9 and "_" is the info-hash text, added to the header as the
// field "torrent". A path ending in "/TORRENT" asks for the .torrent file, any other path with
// such a run for the media file; an invalid URL, an empty path or no run is a bad request.
RouteType route(HttpRequestHeader &header);

// The producer for a route: HttpTorrentFile, HttpTorrentMetadata, or HttpBadRequest for any
// other value. The producers find the published files in the server's state.
std::unique_ptr<AbstractHttpFile> createHttpFile(RouteType type, const HttpRequestHeader &header,
                                                 HttpServerState &server);
