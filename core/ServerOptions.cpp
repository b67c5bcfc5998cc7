/*
 * Moves the options between the settings and a plain struct that can be edited freely, and offers
 * the checks for its text fields. of() and storeIn() are the two directions. storeIn() validates
 * nothing, so a caller that wants to refuse wrong mirrors has to ask badMirrors() first.
 */
#include "core/ServerOptions.h"

#include "app/ApplicationSettings.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

ServerOptions ServerOptions::of(const ApplicationSettings &settings)
{
    ServerOptions options;
    // Any non-zero value counts as the domain choice; storeIn writes it back as 1.
    options.useDomain = settings.useWhat() != 0;
    options.domainName = settings.domainName();
    options.ipAddress = settings.httpAddress();
    options.httpPort = settings.httpPort();
    options.uploadLimit = settings.singleFileUploadLimit();
    options.connectionsLimit = settings.singleFileConnectionsLimit();
    options.sourceLimit = settings.singleFileSourceLimit();
    options.mirrors = settings.webSeedMirrors();
    return options;
}

void ServerOptions::storeIn(ApplicationSettings &settings) const
{
    // Only the chosen address is written, so an edit to the other field is not saved.
    if (useDomain) {
        settings.setUseWhat(1);
        settings.setDomainName(domainName);
    } else {
        settings.setUseWhat(0);
        settings.setHttpAddress(ipAddress);
    }
    settings.setHttpPort(httpPort);
    settings.setSingleFileUploadLimit(uploadLimit);
    settings.setSingleFileConnectionsLimit(connectionsLimit);
    settings.setSingleFileSourceLimit(sourceLimit);
    // Blank lines of the mirrors' box are no mirrors.
    QStringList kept;
    for (const QString &mirror : mirrors) {
        if (!mirror.trimmed().isEmpty())
            kept.append(mirror.trimmed());
    }
    // Replaces the whole list: " a:80 " and "" are stored as the single entry "a:80", and only
    // blank lines give an empty list.
    settings.setWebSeedMirrors(kept);
}

QStringList ServerOptions::badMirrors(const QStringList &mirrors)
{
    QStringList bad;
    for (const QString &mirror : mirrors) {
        const QString address = mirror.trimmed();
        // Blank entries are not reported, because storeIn drops them anyway.
        if (!address.isEmpty() && !ApplicationSettings::isServerAddress(address))
            bad.append(address);
    }
    return bad;
}

bool ServerOptions::isIpText(const QString &text)
{
    static const QRegularExpression dottedQuad(QStringLiteral(
        "(2[5][0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\."
        "(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})"));
    // The pattern is not anchored, so text around the quad does not prevent a match.
    return dottedQuad.match(text).hasMatch();
}

// A dotted IP address passes as well, so this alone does not tell a name from an address.
bool ServerOptions::isDomainText(const QString &text)
{
    return text.contains(QLatin1Char('.'));
}

QStringList ServerOptions::localIpv4Addresses()
{
    QStringList addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        // The system's list also holds IPv6 addresses; a machine with only loopback gives an empty
        // list.
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            addresses.append(address.toString());
    }
    return addresses;
}
