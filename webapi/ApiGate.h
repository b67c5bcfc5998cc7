#pragma once

#include "webapi/AddressBans.h"
#include "webapi/ApiMessage.h"

#include <QString>
#include <QStringList>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

// What the gate looks at in a request.
struct GateRequest
{
    std::string method;
    std::optional<std::string> host;          // the Host field
    std::optional<std::string> origin;        // the Origin field
    std::optional<std::string> authorization; // the Authorization field
    std::string clientAddress; // the peer's IP address as text
    std::string localAddress;  // the address the connection came in on
    bool needsToken = false;   // the API and the metrics; not the dashboard's files
};

// The listener's checks of every request, in this order: a banned address (429), a Host
// that is not the listener's address, a loopback name or one of the host names (421), a
// change (POST, PUT, DELETE) from an Origin other than http:// or https:// and the Host
// (403), and, where a token is needed: none
// made yet (403), none offered (401), a wrong one (401, counted against the address; the
// fifth failure within ten minutes bans it for an hour, and the log says so). The listener's
// thread only.
class ApiGate
{
public:
    // The hash record of the token in force (ApiToken); empty while none has been made.
    void setTokenRecord(const QString &record);
    // The further names a Host may carry (the ApiHosts setting), any letter case.
    void setHostNames(const QStringList &names);

    // The refusal of a request that may not pass; nothing when it may.
    std::optional<ApiResponse> check(const GateRequest &request, AddressBans::Clock::time_point now);

    // Whether a Host field (a name or an IP literal, IPv6 in brackets, any port) names the
    // local address (an IP literal), a loopback name or address, or one of names.
    static bool isKnownHost(const std::string &host, const std::string &localAddress, const QStringList &names);
    // The address, with an IPv4 address that reached an IPv6 socket as plain IPv4.
    static boost::asio::ip::address unmapped(const boost::asio::ip::address &address);

private:
    std::optional<ApiResponse> checkToken(const GateRequest &request, AddressBans::Clock::time_point now);

    AddressBans bans;
    QString tokenRecord;
    QStringList hostNames;
};
