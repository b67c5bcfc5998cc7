/*
 * Turns a web seed link into a metadata request and hands the answer to the session. fetch()
 * starts the request, arrived() bounds and parses the body, and apply() compares hashes before it
 * touches the torrent. The hash travels with the request, so several fetches can run at once
 * without shared state.
 */
#include "engine/WebSeedMetadata.h"

#include "engine/EngineLog.h"
#include "engine/ResumeDataStore.h"
#include "util/InfoHash.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

WebSeedMetadata::WebSeedMetadata(lt::session &torrentSession, QObject *parent)
    : QObject(parent)
    , session(torrentSession)
    , network(new QNetworkAccessManager(this))
{
}

void WebSeedMetadata::fetch(const lt::sha1_hash &hash, const QString &webSeed)
{
    // The metadata lies at the link's path up to the info-hash, followed by "/TORRENT".
    const qsizetype token = hashTokenStart(webSeed);
    const QUrl url(webSeed.left(token + hashTokenLength) + QStringLiteral("/TORRENT"));
    // A negative token is caught only here, after an address was built from it; that address is
    // never requested.
    if (token < 0 || !url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qCDebug(zrimEngine) << Q_FUNC_INFO << "no metadata address in web seed" << webSeed;
        return;
    }
    QNetworkReply *reply = network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 while the length is unknown, so the received count has to be checked as
        // well. abort() makes the reply finish with an error, which arrived() then logs.
        if (received > ResumeDataStore::kReadLimit || total > ResumeDataStore::kReadLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, hash] { arrived(reply, hash); });
}

void WebSeedMetadata::arrived(QNetworkReply *reply, const lt::sha1_hash &hash)
{
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(zrimEngine) << Q_FUNC_INFO << "web seed metadata ignored:" << reply->errorString();
        return;
    }
    // The one byte beyond the limit tells a body that is too large from one that fills the limit
    // exactly.
    const QByteArray body = reply->read(ResumeDataStore::kReadLimit + 1);
    lt::error_code ec;
    if (body.size() <= ResumeDataStore::kReadLimit) {
        const lt::torrent_info parsed({body.constData(), body.size()}, ec, lt::from_span);
        if (!ec)
            return apply(parsed, hash);
    }
    qCDebug(zrimEngine) << Q_FUNC_INFO << "web seed metadata ignored: not a torrent file";
}

void WebSeedMetadata::apply(const lt::torrent_info &info, const lt::sha1_hash &hash)
{
    if (info.info_hashes().v1 != hash) {
        qCDebug(zrimEngine).noquote() << Q_FUNC_INFO << "web seed metadata ignored: it describes"
                           << hashToText(info.info_hashes().v1) << "instead of" << hashToText(hash);
        return;
    }
    // Looked up only now, because the torrent may have left the session during the request.
    const lt::torrent_handle handle = session.find_torrent(hash);
    if (handle.is_valid())
        handle.set_metadata(info.info_section());
}
