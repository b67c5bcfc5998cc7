#include "publish/PublishLinks.h"

#include "app/ApplicationSettings.h"

// Every template is filled with one multi-argument arg(), which replaces the placeholders in
// a single pass: a name that itself holds "%3" stays as it is instead of being filled again.

QString serverAddress(const ApplicationSettings &settings)
{
    const QString host = settings.useWhat() != 0 ? settings.domainName() : settings.httpAddress();
    return QStringLiteral("%1:%2").arg(host, QString::number(settings.httpPort()));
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
