#pragma once

#include <QString>

class ApplicationSettings;

// The three links of a published file. hash is the info-hash as 40 upper-case hexadecimal
// digits; name is put in as it is, nothing escaped or encoded.

// "host:port": domainName when useWhat is not 0, else HttpAddress; then httpport.
QString serverAddress(const ApplicationSettings &settings);
// "http://%1/%2/%3" of the server address, the hash and the name.
QString httpLink(const QString &address, const QString &hash, const QString &name);
// "magnet:?xt=urn:btih:%1&dn=%2".
QString magnetLink(const QString &hash, const QString &name);
// "zrim://%1|%2".
QString zrimLink(const QString &hash, const QString &name);
