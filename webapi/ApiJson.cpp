/*
 * Translates between the program's own structures and the JSON that API clients see. Small results
 * are built as JSON objects, while files, transfers, peers and viewers are written straight into a
 * JsonWriter that the caller provides. In the other direction, readOptions() checks a client's
 * object field by field before it changes anything. The read helpers share one convention: they
 * return an empty text on success and otherwise a sentence describing the problem.
 */
#include "webapi/ApiJson.h"

#include "util/FileHelpers.h"
#include "util/InfoHash.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

namespace {

// transfer() uses a transfer's state as the index into this table, so the order must match the
// numeric values of that enumeration. A state past the last entry makes at() throw.
const std::array<const char *, 8> transferStates{"checkingQueued", "checkingFiles", "downloadingMetadata",
                                                 "downloading",    "finished",      "seeding",
                                                 "allocating",     "checkingResumeData"};

QString connectionName(PeerStatus::Connection connection)
{
    // There is no default case, so a compiler that checks switches can point out a newly added
    // kind. Until it gets a name of its own, such a value is reported as "other".
    switch (connection) {
    case PeerStatus::Connection::BitTorrent:
        return QStringLiteral("bittorrent");
    case PeerStatus::Connection::BitTorrentUtp:
        return QStringLiteral("utp");
    case PeerStatus::Connection::WebSeed:
        return QStringLiteral("webseed");
    case PeerStatus::Connection::HttpSeed:
        return QStringLiteral("httpseed");
    case PeerStatus::Connection::Other:
        break;
    }
    return QStringLiteral("other");
}

// A whole number field within [low, high]; an empty text when it is one.
QString readNumber(const QJsonObject &object, const QString &name, int low, int high, int &value)
{
    const QJsonValue field = object.value(name);
    // The comparison with the truncated number rejects fractions: 80.5 becomes 80 and differs,
    // while 80.0 passes. A number sent as a string is refused, not converted, and value is written
    // only after all checks.
    const double number = field.toDouble(-1);
    if (!field.isDouble() || number != double(qint64(number)) || number < low || number > high)
        return QStringLiteral("%1 must be a whole number from %2 to %3").arg(name).arg(low).arg(high);
    value = int(number);
    return {};
}

QString readText(const QJsonObject &object, const QString &name, QString &value)
{
    // A missing field would fail here as well, because an undefined value is not a string. An
    // empty string is accepted.
    if (!object.value(name).isString())
        return QStringLiteral("%1 must be a string").arg(name);
    value = object.value(name).toString();
    return {};
}

QString readTexts(const QJsonObject &object, const QString &name, QStringList &values)
{
    // toArray() turns anything that is not an array into an empty one, which is why isArray() is
    // asked separately. A genuinely empty list passes, so a client can clear the values by sending
    // [].
    const QJsonArray array = object.value(name).toArray();
    const bool texts = object.value(name).isArray()
                       && std::all_of(array.begin(), array.end(), [](const QJsonValue &item) { return item.isString(); });
    if (!texts)
        return QStringLiteral("%1 must be a list of strings").arg(name);
    // The old values are replaced only after every item has proved to be a string.
    values.clear();
    for (const QJsonValue &item : array)
        values.append(item.toString());
    return {};
}

} // namespace

namespace ApiJson {

QJsonObject status(const StatusFigures &figures, const QString &version)
{
    // The HTTP server's port, traffic and problem are nested under "http"; the figures beside it
    // belong to the program as a whole or to BitTorrent, except "viewers", which counts the HTTP
    // viewers.
    return {
        {QStringLiteral("version"), version},
        {QStringLiteral("uptimeSeconds"), figures.uptimeSeconds},
        {QStringLiteral("publicDirectories"), figures.publicDirectories},
        {QStringLiteral("mediaFiles"), figures.mediaFiles},
        {QStringLiteral("publishedFiles"), figures.publishedFiles},
        {QStringLiteral("waitingFiles"), figures.waitingFiles},
        {QStringLiteral("failedFiles"), figures.failedFiles},
        {QStringLiteral("http"),
         QJsonObject{{QStringLiteral("serving"), figures.httpServing},
                     {QStringLiteral("port"), figures.httpPort},
                     {QStringLiteral("bytesSent"), qint64(figures.httpBytesSent)},
                     {QStringLiteral("problem"), figures.httpProblem},
                     {QStringLiteral("rate"), figures.httpRate}}},
        {QStringLiteral("bittorrentPort"), figures.bittorrentPort},
        {QStringLiteral("uploadRate"), figures.uploadRate},
        {QStringLiteral("downloadRate"), figures.downloadRate},
        {QStringLiteral("uploaded"), figures.uploaded},
        {QStringLiteral("downloaded"), figures.downloaded},
        {QStringLiteral("peers"), figures.connectedPeers},
        {QStringLiteral("viewers"), figures.httpViewers},
    };
}

QJsonObject directory(const DirectoryEntry &entry)
{
    return {{QStringLiteral("path"), entry.path},
            {QStringLiteral("mediaFiles"), entry.mediaFiles},
            {QStringLiteral("publishedFiles"), entry.publishedFiles}};
}

void file(JsonWriter &out, const FileEntry &entry)
{
    // Each key is written whatever the state, with null where there is nothing to tell, so a
    // client can rely on the same set of fields for every file. Publication time and links depend
    // on this flag.
    const bool published = entry.state == FileEntry::State::Published;
    out.beginObject()
        .field("path", entry.path)
        .field("name", entry.name)
        .field("size", entry.size)
        .field("state", stateName(entry.state));
    out.key("hashingPercent");
    // A negative percentage stands for no figure and becomes null; 0 is a real value and is
    // written as 0.
    if (entry.hashingPercent >= 0)
        out.value(entry.hashingPercent);
    else
        out.null();
    out.key("publishedTime");
    // Both conditions matter: a waiting or failed file gives null even if it holds a time, and so
    // does a published one without a valid time. Converting to UTC first makes the text end in
    // "Z", so clients need not know the server's time zone.
    if (published && entry.publishedTime.isValid())
        out.value(entry.publishedTime.toUTC().toString(Qt::ISODate));
    else
        out.null();
    out.key("infoHash").textOrNull(entry.infoHash);
    out.key("links");
    // An unpublished file gets a single null here, not an object with empty links.
    if (published) {
        out.beginObject()
            .field("http", entry.links.http)
            .field("magnet", entry.links.magnet)
            .field("zrim", entry.links.zrim)
            .endObject();
    } else {
        out.null();
    }
    out.key("httpUrl").textOrNull(entry.httpUrl);
    out.key("torrentUrl").textOrNull(entry.torrentUrl);
    out.endObject();
}

void transfer(JsonWriter &out, const TransferStatus &transfer)
{
    // Size and progress come from the matching pair wanted and wantedDone, so a client can divide
    // one by the other. The name is derived from the path and is not stored separately.
    out.beginObject()
        .field("infoHash", hashToText(transfer.hash))
        .field("path", transfer.moviePath)
        .field("name", fileNamePart(transfer.moviePath))
        .field("size", qint64(transfer.wanted))
        .field("done", qint64(transfer.wantedDone))
        .field("state", QString::fromLatin1(transferStates.at(std::size_t(transfer.state))))
        .field("paused", transfer.paused)
        .field("uploadRate", transfer.uploadRate)
        .field("downloadRate", transfer.downloadRate)
        .field("seeds", transfer.seeds)
        .field("peers", transfer.peers)
        .field("httpBytes", qint64(transfer.httpBytes))
        .field("httpRate", qint64(transfer.httpRate))
        .endObject();
}

void peer(JsonWriter &out, const PeerStatus &peer)
{
    // The kind of connection goes out as a word from connectionName(), which keeps the
    // enumeration's numbers out of the API.
    out.beginObject()
        .field("address", peer.address)
        .field("country", peer.country)
        .field("infoHash", hashToText(peer.hash))
        .field("path", peer.moviePath)
        .field("connection", connectionName(peer.connection))
        .field("client", peer.client)
        .field("progress", double(peer.progress))
        .field("uploadRate", peer.uploadRate)
        .field("downloadRate", peer.downloadRate)
        .field("uploaded", qint64(peer.uploaded))
        .field("downloaded", qint64(peer.downloaded))
        .endObject();
}

void viewer(JsonWriter &out, const HttpViewerStatus &viewer)
{
    // Unlike the publication time in file(), the start time has no null branch: an invalid one
    // would come out as an empty string.
    out.beginObject()
        .field("id", qint64(viewer.id))
        .field("address", viewer.address)
        .field("country", viewer.country)
        .field("infoHash", hashToText(viewer.hash))
        .field("path", viewer.moviePath)
        .field("name", fileNamePart(viewer.moviePath))
        .field("bytesSent", qint64(viewer.bytesSent))
        .field("rate", qint64(viewer.rate))
        .field("since", viewer.since.toUTC().toString(Qt::ISODate))
        .endObject();
}

QJsonObject options(const ServerOptions &options, const QStringList &localAddresses)
{
    // These names are the ones readOptions() accepts, so a rename has to be made in both. The
    // exception is localAddresses, which is information for the client only: sent back, it is
    // refused as an unknown field.
    return {
        {QStringLiteral("useDomain"), options.useDomain},
        {QStringLiteral("domainName"), options.domainName},
        {QStringLiteral("ipAddress"), options.ipAddress},
        {QStringLiteral("httpPort"), options.httpPort},
        {QStringLiteral("uploadLimit"), options.uploadLimit},
        {QStringLiteral("connectionsLimit"), options.connectionsLimit},
        {QStringLiteral("sourceLimit"), options.sourceLimit},
        {QStringLiteral("mirrors"), QJsonArray::fromStringList(options.mirrors)},
        {QStringLiteral("localAddresses"), QJsonArray::fromStringList(localAddresses)},
    };
}

QString readOptions(const QJsonObject &object, ServerOptions &options)
{
    // All changes go into a copy, so a refused object leaves the caller's options as they were:
    // with {"httpPort": 70000, "uploadLimit": 5} neither value is taken. Fields that are absent
    // keep their current values, and an empty object changes nothing.
    ServerOptions read = options;
    // readNumber() writes to an int, while the option is stored as a quint16, so the port takes a
    // detour through this variable.
    int port = read.httpPort;
    for (auto field = object.begin(); field != object.end(); ++field) {
        const QString name = field.key();
        QString problem;
        // Only the type is checked in the loop; the value itself is taken after it.
        if (name == QLatin1String("useDomain"))
            problem = field.value().isBool() ? QString() : QStringLiteral("useDomain must be true or false");
        else if (name == QLatin1String("domainName"))
            problem = readText(object, name, read.domainName);
        else if (name == QLatin1String("ipAddress"))
            problem = readText(object, name, read.ipAddress);
        else if (name == QLatin1String("httpPort"))
            problem = readNumber(object, name, 1, 65535, port);
        else if (name == QLatin1String("uploadLimit"))
            problem = readNumber(object, name, 0, 1024, read.uploadLimit);
        else if (name == QLatin1String("connectionsLimit"))
            problem = readNumber(object, name, 0, 255, read.connectionsLimit);
        else if (name == QLatin1String("sourceLimit"))
            problem = readNumber(object, name, 0, 255, read.sourceLimit);
        else if (name == QLatin1String("mirrors"))
            problem = readTexts(object, name, read.mirrors);
        else
            problem = QStringLiteral("unknown field: %1").arg(name);
        // The first problem found ends the reading, so a client learns of one mistake per call.
        if (!problem.isEmpty())
            return problem;
    }
    // The default passed to toBool() keeps the current setting when the field is absent.
    read.useDomain = object.value(QStringLiteral("useDomain")).toBool(read.useDomain);
    // The cast can't lose anything: port is either the old value or one checked to lie within 1
    // and 65535.
    read.httpPort = quint16(port);
    options = read;
    return {};
}

QString stateName(FileEntry::State state)
{
    // These words are part of the API in both directions, as stateFromName() compares against
    // them.
    switch (state) {
    case FileEntry::State::Published:
        return QStringLiteral("published");
    case FileEntry::State::Failed:
        return QStringLiteral("failed");
    case FileEntry::State::Waiting:
        break;
    }
    return QStringLiteral("waiting");
}

std::optional<FileEntry::State> stateFromName(const QString &name)
{
    // Searching through stateName() keeps the spelling in one place. A new state must be added to
    // this list too, or its name would be written but not recognised. The comparison is
    // case-sensitive, so "Published" finds nothing.
    for (const FileEntry::State state : {FileEntry::State::Waiting, FileEntry::State::Published, FileEntry::State::Failed}) {
        if (name == stateName(state))
            return state;
    }
    return std::nullopt;
}

} // namespace ApiJson
