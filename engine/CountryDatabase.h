#pragma once

#include <QString>

#include <boost/asio/ip/address.hpp>

#include <memory>

struct GeoIPTag;

// Countries of peer addresses from the legacy GeoIP country databases: "GeoIP.dat" in the
// working directory when there is one, else the distribution's copy (and its IPv6
// companion). Lookups are in memory; GUI thread only.
class CountryDatabase
{
public:
    CountryDatabase();
    ~CountryDatabase();

    // (Re)opens the databases; false when no IPv4 database could be opened.
    bool load();
    // The lower-case two-letter code, as the flag pictures are named; empty when the
    // address is private, unknown or no database is loaded.
    QString countryOf(const boost::asio::ip::address &address) const;

private:
    struct Closer
    {
        void operator()(GeoIPTag *database) const;
    };
    std::unique_ptr<GeoIPTag, Closer> v4;
    std::unique_ptr<GeoIPTag, Closer> v6;
};
