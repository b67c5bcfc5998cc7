#pragma once

#include <QObject>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

class QNetworkAccessManager;
class QNetworkReply;

// The metadata of a torrent opened from a magnet link, fetched from the "/TORRENT" address
// of its web seed (a link of another source server names the info-hash the way its router
// finds it). An answer that is a .torrent of that very torrent becomes its metadata;
// anything else is ignored with a debug line, and the metadata then comes from the peers.
// Answers are read up to the engine's file limit. GUI thread only.
class WebSeedMetadata : public QObject
{
public:
    WebSeedMetadata(lt::session &session, QObject *parent = nullptr);

    // Starts the request for the torrent's metadata; nothing when the web seed carries no
    // info-hash or is no http(s) address.
    void fetch(const lt::sha1_hash &hash, const QString &webSeed);

private:
    void arrived(QNetworkReply *reply, const lt::sha1_hash &hash);
    // Gives the metadata to the torrent when it is the torrent's own.
    void apply(const lt::torrent_info &info, const lt::sha1_hash &hash);

    lt::session &session;
    QNetworkAccessManager *network = nullptr;
};
