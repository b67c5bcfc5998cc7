/*
 * Runs one HTTP connection as a chain of asynchronous steps: a read ends in readDone(), which
 * answers an error or passes the request to handle(), and a finished write either closes the
 * connection or starts the next read. Reads and writes never overlap, so the parser, the buffer
 * and the answer can be plain members. Pending socket and timer handlers hold a shared pointer to
 * the connection, which is destroyed when the last of them is gone.
 */
#include "webapi/ApiConnection.h"

#include "webapi/ApiGate.h"
#include "webapi/ApiListener.h"
#include "webapi/DashboardFiles.h"
#include "webapi/EventStream.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace http = boost::beast::http;

namespace {

std::optional<std::string> field(const http::request<http::string_body> &request, http::field name)
{
    const auto found = request.find(name);
    if (found == request.end())
        return std::nullopt;
    return std::string(found->value());
}

// The query of a target, percent-decoded with "+" as a space; the first value of a name wins.
std::map<QString, QString> queryOf(std::string_view query)
{
    // A plus becomes a space before the percent-decoding, so that an encoded plus survives:
    // "a+b%2Bc" gives "a b+c".
    std::map<QString, QString> parameters;
    const auto decode = [](QByteArray text) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' ')));
    };
    for (const QByteArray &pair : QByteArray(query.data(), qsizetype(query.size())).split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        parameters.emplace(decode(pair.left(equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return parameters;
}

ApiRequest apiRequest(const http::request<http::string_body> &request)
{
    // Only the query is decoded; the path is passed on as it was sent. "/x?y=1" splits into the
    // path "/x" and the query "y=1", and a target without "?" is all path.
    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t question = target.find('?');
    ApiRequest call;
    call.method = std::string(request.method_string());
    call.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        call.query = queryOf(target.substr(question + 1));
    call.body = QByteArray::fromStdString(request.body());
    call.accept = field(request, http::field::accept).value_or("");
    return call;
}

// The fields every answer carries: no script, style or picture from anywhere but the
// listener itself, media from the players' server, no framing, no sniffing, no referrer.
void secure(http::fields &fields, const std::string &policy)
{
    // set() replaces a field of the same name, so these values win over what the answer brought
    // along. Cache-Control is the exception: an answer's own value stays, and "no-store" is only
    // the default.
    fields.set("Content-Security-Policy", policy);
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("X-Frame-Options", "DENY");
    fields.set("Referrer-Policy", "no-referrer");
    if (fields.find(http::field::cache_control) == fields.end())
        fields.set(http::field::cache_control, "no-store");
}

} // namespace

// The timer shares the stream's executor, so that its handler runs on the same loop as the reads
// and writes. It is initialised from stream, which must therefore stay declared before it.
ApiConnection::ApiConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ApiListener> listener)
    : stream(std::move(socket))
    , listener(std::move(listener))
    , coreWait(stream.get_executor())
{
}

// Runs once no handler holds the connection any more, so the listener hears of each connection's
// end exactly once, however it ended.
ApiConnection::~ApiConnection()
{
    listener->connectionClosed();
}

// Kept apart from the constructor because read() calls shared_from_this(), which works only once a
// shared pointer owns the object.
void ApiConnection::start()
{
    read();
}

void ApiConnection::close()
{
    // With the wait cancelled, an answer of the core that comes later finds no timer to cancel and
    // is dropped instead of being written to a closed socket.
    coreWait.cancel();
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream.close();
}

void ApiConnection::read()
{
    // A parser serves a single message, so each request gets a new one. The buffer is kept, since
    // it may already hold the first bytes of the client's next request.
    parser.emplace();
    parser->header_limit(std::uint32_t(maxHeaderBytes));
    parser->body_limit(maxBodyBytes);
    stream.expires_after(idleTimeout);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                         self->readDone(error);
                     });
}

void ApiConnection::readDone(const boost::system::error_code &error)
{
    // After a limit or syntax error the rest of the request is still unread, and the next
    // request's start can't be found; these answers therefore end the connection. The sizes in the
    // texts repeat maxHeaderBytes and maxBodyBytes and have to change with them.
    if (error == http::error::header_limit) {
        send(ApiResponse::error(431, QStringLiteral("The request's header is larger than 8 KiB")), false);
    } else if (error == http::error::body_limit) {
        send(ApiResponse::error(413, QStringLiteral("The request's body is larger than 64 KiB")), false);
    } else if (error == http::error::end_of_stream || error == boost::beast::error::timeout
               || error == boost::asio::error::operation_aborted || error == boost::asio::error::connection_reset) {
        close();
    } else if (error) {
        send(ApiResponse::error(400, QStringLiteral("Malformed request")), false);
    } else {
        handle(parser->get());
    }
}

void ApiConnection::handle(const Request &request)
{
    keepAlive = request.keep_alive();
    version = request.version();
    // The overloads taking an error are used so that a peer that has already gone doesn't make the
    // endpoint calls throw.
    boost::system::error_code error;
    GateRequest gated;
    gated.method = std::string(request.method_string());
    gated.host = field(request, http::field::host);
    gated.origin = field(request, http::field::origin);
    gated.authorization = field(request, http::field::authorization);
    gated.clientAddress = ApiGate::unmapped(stream.socket().remote_endpoint(error).address()).to_string();
    gated.localAddress = ApiGate::unmapped(stream.socket().local_endpoint(error).address()).to_string();
    const ApiRequest call = apiRequest(request);
    // One flag decides both whether the gate asks for a token and, further down, whether the path
    // goes to the dashboard's files or to the routes.
    gated.needsToken = ApiRoutes::isCallPath(call.path);
    if (std::optional<ApiResponse> refusal = listener->gate().check(gated, AddressBans::Clock::now())) {
        send(std::move(*refusal), keepAlive);
        return;
    }
    if (!gated.needsToken) {
        std::optional<ApiResponse> file = call.method == "GET" ? DashboardFiles::file(call.path) : std::nullopt;
        send(file ? std::move(*file) : ApiResponse::error(404, QStringLiteral("Nothing here")), keepAlive);
        return;
    }
    const ApiAction action = ApiRoutes::action(call);
    if (action.now)
        send(*action.now, keepAlive);
    else if (action.events)
        openEvents();
    else
        askCore(action.job);
}

void ApiConnection::askCore(CoreJob job)
{
    // The timer keeps the connection while the core works; the answer comes back on this
    // loop, or the timer ends the wait.
    coreWait.expires_after(coreTimeout);
    coreWait.async_wait([self = shared_from_this()](const boost::system::error_code &error) {
        if (!error)
            self->send(ApiResponse::error(503, QStringLiteral("The program did not answer in time")), false);
    });
    // The core's callback holds only a weak pointer, as the timer already keeps the connection
    // alive. cancel() returns 0 once the timer has fired or been cancelled, so exactly one of the
    // two, the answer or the 503, is sent.
    listener->askCore(std::move(job), [weak = weak_from_this()](ApiResponse response) {
        const std::shared_ptr<ApiConnection> self = weak.lock();
        if (self && self->coreWait.cancel() > 0)
            self->send(std::move(response), self->keepAlive);
    });
}

void ApiConnection::openEvents()
{
    const std::shared_ptr<EventHub> hub = listener->events();
    // Room is checked while this object still owns the socket; after release_socket() it could no
    // longer send a refusal.
    if (!hub->hasRoom()) {
        send(ApiResponse::error(503, QStringLiteral("The events stream has %1 clients already").arg(EventHub::maxClients)),
             false);
        return;
    }
    // The stream ends with the connection: no length, no chunks.
    http::response<http::empty_body> header(http::status::ok, version);
    header.set(http::field::content_type, "text/event-stream; charset=utf-8");
    header.keep_alive(false);
    secure(header, listener->securityPolicy());
    std::ostringstream text;
    text << header.base();
    // From here the stream owns the socket. No further read is started, so this connection is
    // destroyed as soon as the current handler returns.
    auto events = std::make_shared<EventStream>(stream.release_socket(), hub);
    events->start(text.str(), listener->helloEvent());
}

void ApiConnection::send(ApiResponse response, bool keep)
{
    // The answer is a member because async_write() needs it until the write completes. Resetting
    // it first keeps the previous answer's fields out of this one.
    answer = {};
    answer.version(version);
    answer.result(response.status);
    answer.set(http::field::content_type, response.contentType);
    for (const auto &[name, value] : response.fields)
        answer.set(name, value);
    secure(answer, listener->securityPolicy());
    answer.body() = std::move(response.body);
    answer.keep_alive(keep);
    answer.prepare_payload();
    // Renews the deadline set in read(); otherwise the time the core took would count against the
    // write.
    stream.expires_after(idleTimeout);
    http::async_write(stream, answer, [self = shared_from_this(), keep](const boost::system::error_code &error, std::size_t) {
        if (error || !keep) {
            self->close();
            return;
        }
        self->read();
    });
}
