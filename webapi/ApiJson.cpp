#include "webapi/ApiJson.h"

#include "util/FileHelpers.h"
#include "util/InfoHash.h"

#include <QJsonArray>

#include <array>

namespace {

const std::array<const char *, 8> transferStates{"checkingQueued", "checkingFiles", "downloadingMetadata",
                                                 "downloading",    "finished",      "seeding",
                                                 "allocating",     "checkingResumeData"};

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString connectionName(PeerStatus::Connection connection)
{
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
    const double number = field.toDouble(-1);
    if (!field.isDouble() || number != double(qint64(number)) || number < low || number > high)
        return QStringLiteral("%1 must be a whole number from %2 to %3").arg(name).arg(low).arg(high);
    value = int(number);
    return {};
}

QString readText(const QJsonObject &object, const QString &name, QString &value)
{
    if (!object.value(name).isString())
        return QStringLiteral("%1 must be a string").arg(name);
    value = object.value(name).toString();
    return {};
}

} // namespace

namespace ApiJson {

QJsonObject status(const StatusFigures &figures, const QString &version)
{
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
                     {QStringLiteral("problem"), figures.httpProblem}}},
        {QStringLiteral("bittorrentPort"), figures.bittorrentPort},
        {QStringLiteral("uploadRate"), figures.uploadRate},
        {QStringLiteral("downloadRate"), figures.downloadRate},
        {QStringLiteral("uploaded"), figures.uploaded},
        {QStringLiteral("downloaded"), figures.downloaded},
        {QStringLiteral("peers"), figures.connectedPeers},
    };
}

QJsonObject directory(const DirectoryEntry &entry)
{
    return {{QStringLiteral("path"), entry.path},
            {QStringLiteral("mediaFiles"), entry.mediaFiles},
            {QStringLiteral("publishedFiles"), entry.publishedFiles}};
}

QJsonObject file(const FileEntry &entry)
{
    const bool published = entry.state == FileEntry::State::Published;
    QJsonValue links(QJsonValue::Null);
    if (published) {
        links = QJsonObject{{QStringLiteral("http"), entry.links.http},
                            {QStringLiteral("magnet"), entry.links.magnet},
                            {QStringLiteral("zrim"), entry.links.zrim}};
    }
    return {
        {QStringLiteral("path"), entry.path},
        {QStringLiteral("name"), entry.name},
        {QStringLiteral("size"), entry.size},
        {QStringLiteral("state"), stateName(entry.state)},
        {QStringLiteral("hashingPercent"),
         entry.hashingPercent >= 0 ? QJsonValue(entry.hashingPercent) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("publishedTime"),
         published && entry.publishedTime.isValid() ? QJsonValue(entry.publishedTime.toUTC().toString(Qt::ISODate))
                                                    : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("infoHash"), textOrNull(entry.infoHash)},
        {QStringLiteral("links"), links},
        {QStringLiteral("httpUrl"), textOrNull(entry.httpUrl)},
        {QStringLiteral("torrentUrl"), textOrNull(entry.torrentUrl)},
    };
}

QJsonObject transfer(const TransferStatus &transfer)
{
    return {
        {QStringLiteral("infoHash"), hashToText(transfer.hash)},
        {QStringLiteral("path"), transfer.moviePath},
        {QStringLiteral("name"), fileNamePart(transfer.moviePath)},
        {QStringLiteral("size"), qint64(transfer.wanted)},
        {QStringLiteral("done"), qint64(transfer.wantedDone)},
        {QStringLiteral("state"), QLatin1String(transferStates.at(std::size_t(transfer.state)))},
        {QStringLiteral("paused"), transfer.paused},
        {QStringLiteral("uploadRate"), transfer.uploadRate},
        {QStringLiteral("downloadRate"), transfer.downloadRate},
        {QStringLiteral("seeds"), transfer.seeds},
        {QStringLiteral("peers"), transfer.peers},
    };
}

QJsonObject peer(const PeerStatus &peer)
{
    return {
        {QStringLiteral("address"), peer.address},
        {QStringLiteral("country"), peer.country},
        {QStringLiteral("infoHash"), hashToText(peer.hash)},
        {QStringLiteral("path"), peer.moviePath},
        {QStringLiteral("connection"), connectionName(peer.connection)},
        {QStringLiteral("client"), peer.client},
        {QStringLiteral("progress"), double(peer.progress)},
        {QStringLiteral("uploadRate"), peer.uploadRate},
        {QStringLiteral("downloadRate"), peer.downloadRate},
        {QStringLiteral("uploaded"), qint64(peer.uploaded)},
        {QStringLiteral("downloaded"), qint64(peer.downloaded)},
    };
}

QJsonObject options(const ServerOptions &options, const QStringList &localAddresses)
{
    return {
        {QStringLiteral("useDomain"), options.useDomain},
        {QStringLiteral("domainName"), options.domainName},
        {QStringLiteral("ipAddress"), options.ipAddress},
        {QStringLiteral("httpPort"), options.httpPort},
        {QStringLiteral("uploadLimit"), options.uploadLimit},
        {QStringLiteral("connectionsLimit"), options.connectionsLimit},
        {QStringLiteral("sourceLimit"), options.sourceLimit},
        {QStringLiteral("localAddresses"), QJsonArray::fromStringList(localAddresses)},
    };
}

QString readOptions(const QJsonObject &object, ServerOptions &options)
{
    ServerOptions read = options;
    int port = read.httpPort;
    for (auto field = object.begin(); field != object.end(); ++field) {
        const QString name = field.key();
        QString problem;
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
        else
            problem = QStringLiteral("unknown field: %1").arg(name);
        if (!problem.isEmpty())
            return problem;
    }
    read.useDomain = object.value(QStringLiteral("useDomain")).toBool(read.useDomain);
    read.httpPort = quint16(port);
    options = read;
    return {};
}

QString stateName(FileEntry::State state)
{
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
    for (const FileEntry::State state : {FileEntry::State::Waiting, FileEntry::State::Published, FileEntry::State::Failed}) {
        if (name == stateName(state))
            return state;
    }
    return std::nullopt;
}

} // namespace ApiJson
