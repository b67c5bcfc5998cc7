#pragma once

#include <QByteArray>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include <sys/resource.h>

class TcpConnectionBase;

// The listening socket of one run of the server. Every accepted connection is a fresh clone
// of the prototype; exactly one accept is pending while the server runs. When the process's
// descriptor table is nearly full (an accepted socket lands within a small reserve of the
// limit, or an accept fails for lack of descriptors), the prototype is asked to close some of
// its least useful connections to make room. Server thread only.
class TcpServer : public std::enable_shared_from_this<TcpServer>
{
public:
    TcpServer(boost::asio::io_context &ioContext, std::shared_ptr<TcpConnectionBase> prototype);

    // The most a connection keeps queued in its socket beyond what is on its way to the client.
    // A player that seeks resets its connection, and whatever is queued then was sent for nothing;
    // worse, on the same machine the client's acknowledgements push queued bytes out on the
    // client's time. With a small queue the server sends as the client takes (by measurement,
    // up to two thirds more throughput to seeking players, with the same CPU per byte for
    // whole answers). HttpConnection lifts the limit for an answer that streams on.
    // Not below one sendfile run: a smaller queue wakes the server for every few segments.
    static constexpr int MaxUnsentBytes = 1 << 20;

    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // Opens the acceptor on all IPv4 interfaces at portFromText(port), with reuse-address, the
    // system's largest backlog, new connections handed over once their first bytes have
    // arrived (a silent one after a second), and at most MaxUnsentBytes queued unsent in a
    // connection's socket. True if it is open afterwards; otherwise *error (when given) gets
    // the system's reason.
    bool listen(const QByteArray &port, QString *error = nullptr);
    // Begins one asynchronous accept for a fresh clone of the prototype.
    void startAccept();
    void close();
    // The port the acceptor is bound to (0 when it is not open).
    unsigned short localPort() const;

    // The port text read as the C library's atoi() does, low 16 bits: "68736" gives 3200,
    // text without leading digits gives 0 (a port the system chooses).
    static unsigned short portFromText(const QByteArray &port);

private:
    // After an accept that found the descriptor table nearly full: how many to close.
    static constexpr std::size_t RoomBatch = 16;

    // Whether descriptor lands within the reserve below the open-file limit (read again at
    // most every LimitRereadInterval).
    bool nearDescriptorLimit(int descriptor);
    // After an accept refused for lack of descriptors: makes room once a connection waits.
    void waitForRoom();
    void acceptCompleted(const boost::system::error_code &error,
                         const std::shared_ptr<TcpConnectionBase> &connection);

    boost::asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<TcpConnectionBase> m_prototype;
    // Waits out a lack of descriptors before the next accept.
    boost::asio::steady_timer m_retryTimer;
    // The soft open-file limit as last read, and when.
    rlim_t m_limit = 0;
    bool m_limitKnown = false;
    std::chrono::steady_clock::time_point m_limitReadAt;
};
