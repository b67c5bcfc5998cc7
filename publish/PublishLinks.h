#pragma once

#include <QString>
#include <QStringList>

class ApplicationSettings;

// The three links of a published file. hash is the info-hash as 40 upper-case hexadecimal
// digits; name is put in as it is, nothing escaped or encoded.

// "host:port": domainName when useWhat is not 0, else HttpAddress; then httpport.
QString serverAddress(const ApplicationSettings &settings);
// The servers a published .torrent names as its web seeds, in this order: this server
// (serverAddress), then each of WebSeedMirrors that is not this server. None when
// WebSeedInTorrents is false.
QStringList webSeedAddresses(const ApplicationSettings &settings);
// "http://%1/%2/" of a server address and the hash: clients append the file name, which the
// server ignores.
QString webSeedUrl(const QString &address, const QString &hash);
// webSeedUrl of each address, in order.
QStringList webSeedUrls(const QStringList &addresses, const QString &hash);
// "http://%1/%2/%3" of the server address, the hash and the name.
QString httpLink(const QString &address, const QString &hash, const QString &name);
// "magnet:?xt=urn:btih:%1&dn=%2".
QString magnetLink(const QString &hash, const QString &name);
// "zrim://%1|%2".
QString zrimLink(const QString &hash, const QString &name);
