#pragma once

#include "webapi/ApiMessage.h"
#include "webapi/ApiRoutes.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>

class ApiListener;

// One connection of the remote-control listener: reads a request within the limits (header
// maxHeaderBytes, body maxBodyBytes, idleTimeout between requests), puts it through the
// gate, answers it (from the dashboard's files, or from the core, waiting up to coreTimeout
// for it) and reads the next while the client keeps the connection. A request for the events
// stream hands the socket over to an EventStream. Every answer carries the security fields.
// The listener's thread only.
class ApiConnection : public std::enable_shared_from_this<ApiConnection>
{
public:
    static constexpr std::size_t maxHeaderBytes = 8 * 1024;
    static constexpr std::size_t maxBodyBytes = 64 * 1024;
    static constexpr std::chrono::seconds idleTimeout{30};
    static constexpr std::chrono::seconds coreTimeout{30};

    ApiConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ApiListener> listener);
    ~ApiConnection();

    void start();
    void close();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    void read();
    void readDone(const boost::system::error_code &error);
    void handle(const Request &request);
    void askCore(CoreJob job);
    void openEvents();
    void send(ApiResponse response, bool keepAlive);

    boost::beast::tcp_stream stream;
    std::shared_ptr<ApiListener> listener;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    boost::beast::http::response<boost::beast::http::string_body> answer;
    // Keeps the connection while the core works on its request.
    boost::asio::steady_timer coreWait;
    bool keepAlive = false;
    unsigned version = 11;
};
