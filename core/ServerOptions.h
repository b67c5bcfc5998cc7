#pragma once

#include <QString>
#include <QStringList>

class ApplicationSettings;

// The options page's settings.
struct ServerOptions
{
    bool useDomain = false; // the HTTP links name domainName, else ipAddress
    QString domainName;
    QString ipAddress;
    quint16 httpPort = 0;
    int uploadLimit = 0;      // KB/s per file, 0 = none
    int connectionsLimit = 0; // per file
    int sourceLimit = 0;      // per file
    // Other servers with the same files ("host:port" each), named as web seeds after this one.
    QStringList mirrors;

    // The options as the settings hold them, and stored back (the address chosen, the other
    // one kept; blank mirrors left out).
    static ServerOptions of(const ApplicationSettings &settings);
    void storeIn(ApplicationSettings &settings) const;
    // The mirrors that are no "host:port", trimmed.
    static QStringList badMirrors(const QStringList &mirrors);
    // Whether the text holds a dotted quad of numbers 0 to 255 anywhere in it.
    static bool isIpText(const QString &text);
    // Whether the text can name a domain: it has a dot.
    static bool isDomainText(const QString &text);
    // The machine's IPv4 addresses, loopback left out, in the order the interfaces give them.
    static QStringList localIpv4Addresses();
};
