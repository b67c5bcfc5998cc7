/*
 * Binds a TCP socket and runs the accept loop that turns each accepted socket into an
 * ApiConnection. listen() has to succeed before start(). After that a finished accept asks for the
 * next one, until maxConnections are alive or stop() is called. The list holds weak pointers, so
 * it keeps no connection alive, and connectionClosed() calls accept() again when the loop has
 * paused.
 */
#include "webapi/ApiListener.h"

#include "webapi/ApiConnection.h"

#include <algorithm>

ApiListener::ApiListener(boost::asio::io_context &loop, AskCore askCore)
    : acceptor(loop)
    , ask(std::move(askCore))
{
}

QString ApiListener::listen(const QString &address, quint16 port)
{
    boost::system::error_code error;
    boost::system::error_code ignoredError;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address.toStdString(), error);
    if (error)
        return QStringLiteral("%1 is no IP address").arg(address);
    const boost::asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    // Read back from the socket, so that a request for port 0 gives the port the system chose.
    if (!error)
        boundPort = acceptor.local_endpoint(error).port();
    if (!error)
        return {};
    // Closed with a code of its own: error still holds the reason for the text below.
    acceptor.close(ignoredError);
    return QStringLiteral("%1 port %2: %3").arg(address).arg(port).arg(QString::fromStdString(error.message()));
}

void ApiListener::start()
{
    accept();
}

void ApiListener::accept()
{
    // Ended connections leave the list first, or they would count towards the limit.
    std::erase_if(connections, [](const std::weak_ptr<ApiConnection> &connection) { return connection.expired(); });
    if (stopped || int(connections.size()) >= maxConnections) {
        accepting = false;
        return;
    }
    accepting = true;
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code &error,
                                                      boost::asio::ip::tcp::socket socket) {
        // An accept that succeeded just before stop() can still arrive here; its socket is
        // dropped.
        if (self->stopped)
            return;
        if (!error) {
            auto connection = std::make_shared<ApiConnection>(std::move(socket), self);
            self->connections.push_back(connection);
            connection->start();
        }
        self->accept();
    });
}

void ApiListener::connectionClosed()
{
    // A connection that ends makes room for one that waits.
    if (!stopped && !accepting)
        accept();
}

void ApiListener::stop()
{
    // Set first, so that a connectionClosed() during the closing below starts no new accept.
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    const std::vector<std::weak_ptr<ApiConnection>> open = connections;
    for (const std::weak_ptr<ApiConnection> &connection : open) {
        if (const std::shared_ptr<ApiConnection> live = connection.lock())
            live->close();
    }
    hub->closeAll();
}
