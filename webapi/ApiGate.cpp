/*
 * Decides whether a request may go on, from cheap checks on its address and fields up to the
 * token. An empty result from check() means pass, and a filled one is the finished refusal to
 * send. The token check is also the step that changes state: a wrong token is counted in the bans,
 * which the first check of later requests consults.
 */
#include "webapi/ApiGate.h"

#include "core/ApiToken.h"
#include "webapi/ApiLog.h"

#include <QDebug>

#include <boost/asio/ip/address.hpp>

namespace {

// The host part of a Host field: the bracketed IPv6 literal's inside, else what comes before
// a port.
std::string hostPart(const std::string &field)
{
    // "[::1]:8080" gives "::1". An IPv6 literal without brackets is cut at its first colon, so
    // "::1" gives an empty name, which isKnownHost() refuses.
    if (!field.empty() && field.front() == '[') {
        const std::size_t close = field.find(']');
        return close == std::string::npos ? std::string() : field.substr(1, close - 1);
    }
    const std::size_t colon = field.find(':');
    return colon == std::string::npos ? field : field.substr(0, colon);
}

// The address of an IP literal, unmapped.
std::optional<boost::asio::ip::address> addressOf(const std::string &text)
{
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    if (error)
        return std::nullopt;
    return ApiGate::unmapped(address);
}

// The dashboard's own origin is the host the request was sent to, over HTTP or, through a
// reverse proxy that ends TLS, HTTPS.
bool isOwnOrigin(const std::string &origin, const std::string &host)
{
    const QString text = QString::fromStdString(origin);
    const QString own = QString::fromStdString(host);
    return text.compare(QLatin1String("http://") + own, Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("https://") + own, Qt::CaseInsensitive) == 0;
}

bool isChange(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

const QString noTokenYet = QStringLiteral(
    "No API token has been made yet. Make one on the server with: zrim-source-server --api-token");

} // namespace

void ApiGate::setTokenRecord(const QString &record)
{
    tokenRecord = record;
}

void ApiGate::setHostNames(const QStringList &names)
{
    hostNames = names;
}

boost::asio::ip::address ApiGate::unmapped(const boost::asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool ApiGate::isKnownHost(const std::string &host, const std::string &localAddress, const QStringList &names)
{
    const std::string name = hostPart(host);
    if (name.empty())
        return false;
    // A literal is settled here and is never looked up among the names. If localAddress can't be
    // parsed, the comparison is simply false.
    if (const std::optional<boost::asio::ip::address> literal = addressOf(name))
        return literal->is_loopback() || literal == addressOf(localAddress);
    const QString text = QString::fromStdString(name);
    return text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || names.contains(text, Qt::CaseInsensitive);
}

std::optional<ApiResponse> ApiGate::check(const GateRequest &request, AddressBans::Clock::time_point now)
{
    if (const auto banned = bans.bannedFor(request.clientAddress, now); banned > banned.zero()) {
        // Adding one second makes up for the truncation, so that a client obeying Retry-After
        // doesn't return too early. With 90.5 seconds left it says 91, and the text rounds up to 2
        // minutes.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(banned).count() + 1;
        ApiResponse refusal = ApiResponse::error(
            429, QStringLiteral("Too many failed attempts: this address is banned for %1 more minutes").arg((seconds + 59) / 60));
        refusal.fields.emplace_back("Retry-After", std::to_string(seconds));
        return refusal;
    }
    if (!request.host || !isKnownHost(*request.host, request.localAddress, hostNames))
        return ApiResponse::error(421, QStringLiteral("Unknown host: %1").arg(QString::fromStdString(request.host.value_or(""))));
    // A request without an Origin passes, since clients other than browsers usually send none. The
    // Host is known to be present after the check above.
    if (isChange(request.method) && request.origin && !isOwnOrigin(*request.origin, *request.host))
        return ApiResponse::error(403, QStringLiteral("Foreign origin: %1").arg(QString::fromStdString(*request.origin)));
    if (request.needsToken)
        return checkToken(request, now);
    return std::nullopt;
}

std::optional<ApiResponse> ApiGate::checkToken(const GateRequest &request, AddressBans::Clock::time_point now)
{
    // Neither a missing record nor a missing Authorization field counts as a failure; only
    // credentials that were offered and didn't match do.
    if (tokenRecord.isEmpty())
        return ApiResponse::error(403, noTokenYet);
    if (!request.authorization) {
        ApiResponse refusal =
            ApiResponse::error(401, QStringLiteral("This call needs a token: Authorization: Bearer TOKEN"));
        refusal.fields.emplace_back("WWW-Authenticate", "Bearer");
        return refusal;
    }
    const QByteArray field = QByteArray::fromStdString(*request.authorization).trimmed();
    // For "Bearer abc" the space is at 6 and the rest is the token. A field with no space or with
    // another scheme is treated as a wrong token and counted.
    const qsizetype space = field.indexOf(' ');
    const bool bearer = space > 0 && field.left(space).compare("Bearer", Qt::CaseInsensitive) == 0;
    // A match leaves earlier failures in place: four wrong tokens, a right one and another wrong
    // one within the window still ban the address.
    if (bearer && ApiToken::matches(tokenRecord, field.mid(space + 1).trimmed()))
        return std::nullopt;
    // True only for the failure that starts a ban, so the warning appears once per ban. That
    // request still gets the 401 below; the 429 begins with the next one. The hour and the 10
    // minutes are fixed text and must follow banTime and window.
    if (bans.fail(request.clientAddress, now)) {
        qCWarning(zrimApi).noquote() << "Remote control:" << QString::fromStdString(request.clientAddress)
                             << "is banned for an hour after" << AddressBans::maxFailures
                             << "wrong tokens within 10 minutes";
    }
    ApiResponse refusal = ApiResponse::error(401, QStringLiteral("Wrong token"));
    refusal.fields.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return refusal;
}
