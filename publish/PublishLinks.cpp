#include "publish/PublishLinks.h"

#include "app/ApplicationSettings.h"

// Every template is filled with one multi-argument arg(), which replaces the placeholders in
// a single pass: a name that itself holds "%3" stays as it is instead of being filled again.

QString serverAddress(const ApplicationSettings &settings)
{
    const QString host = settings.useWhat() != 0 ? settings.domainName() : settings.httpAddress();
    return QStringLiteral("%1:%2").arg(host, QString::number(settings.httpPort()));
}

QStringList webSeedAddresses(const ApplicationSettings &settings)
{
    if (!settings.webSeedInTorrents())
        return {};
    QStringList addresses{serverAddress(settings)};
    for (const QString &mirror : settings.webSeedMirrors()) {
        if (!addresses.contains(mirror))
            addresses.append(mirror);
    }
    return addresses;
}

QString webSeedUrl(const QString &address, const QString &hash)
{
    return QStringLiteral("http://%1/%2/").arg(address, hash);
}

QStringList webSeedUrls(const QStringList &addresses, const QString &hash)
{
    QStringList urls;
    urls.reserve(addresses.size());
    for (const QString &address : addresses)
        urls.append(webSeedUrl(address, hash));
    return urls;
}

QString httpLink(const QString &address, const QString &hash, const QString &name)
{
    return QStringLiteral("http://%1/%2/%3").arg(address, hash, name);
}

QString magnetLink(const QString &hash, const QString &name)
{
    return QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2").arg(hash, name);
}

QString zrimLink(const QString &hash, const QString &name)
{
    return QStringLiteral("zrim://%1|%2").arg(hash, name);
}
