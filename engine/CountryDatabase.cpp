/*
 * Turns a peer address into a lower-case country code through two libGeoIP handles, one per
 * address family, each of which may be missing. load() fills both, and countryOf() picks one by
 * family and returns an empty string while that handle is null, as it is before the first load().
 */
#include "engine/CountryDatabase.h"

#include <QFileInfo>

#include <GeoIP.h>

#include <cstring>

namespace {

GeoIPTag *openDefault(int edition)
{
    // The availability check keeps libGeoIP from printing an error for a missing file.
    if (!GeoIP_db_avail(edition))
        return nullptr;
    return GeoIP_open_type(edition, GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
}

QString lowerCode(const char *code)
{
    return code ? QString::fromLatin1(code).toLower() : QString();
}

} // namespace

void CountryDatabase::Closer::operator()(GeoIPTag *database) const
{
    GeoIP_delete(database);
}

CountryDatabase::CountryDatabase() = default;
CountryDatabase::~CountryDatabase() = default;

bool CountryDatabase::load()
{
    const QString local = QStringLiteral("GeoIP.dat");
    GeoIPTag *found = nullptr;
    if (QFileInfo(local).isFile())
        found = GeoIP_open(local.toLocal8Bit().constData(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    // A local file that exists but does not open also falls back to the installed copy.
    if (!found)
        found = openDefault(GEOIP_COUNTRY_EDITION);
    // reset() frees the handle of an earlier load, so a failed reload leaves null here, not the
    // old database.
    v4.reset(found);
    v6.reset(openDefault(GEOIP_COUNTRY_EDITION_V6));
    return v4 != nullptr;
}

QString CountryDatabase::countryOf(const boost::asio::ip::address &address) const
{
    if (address.is_v4()) {
        if (!v4)
            return {};
        return lowerCode(GeoIP_country_code_by_ipnum(v4.get(), address.to_v4().to_uint()));
    }
    if (!v6)
        return {};
    // Both types hold the 16 address bytes in network order, so a plain copy converts them.
    const auto bytes = address.to_v6().to_bytes();
    geoipv6_t number;
    std::memcpy(&number, bytes.data(), sizeof number);
    return lowerCode(GeoIP_country_code_by_ipnum_v6(v6.get(), number));
}
