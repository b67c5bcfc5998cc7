#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <span>

// One accepted TCP connection of the server: asynchronous reads and writes, named timers and
// a close, with completions reported through virtual operations. Every pending operation holds
// a shared pointer to its connection, so a connection lives exactly as long as its I/O.
// Server thread only.
class TcpConnectionBase : public std::enable_shared_from_this<TcpConnectionBase>
{
public:
    explicit TcpConnectionBase(boost::asio::io_context &ioContext);
    TcpConnectionBase(const TcpConnectionBase &) = delete;
    TcpConnectionBase &operator=(const TcpConnectionBase &) = delete;
    // Cancels every timer still held and closes the socket.
    virtual ~TcpConnectionBase();

    // A new connection of the same concrete class on the same event loop; the base has none.
    virtual std::shared_ptr<TcpConnectionBase> clone() const;
    // Called once the connection has been accepted.
    virtual void connected();

    // The socket, for the acceptor.
    boost::asio::ip::tcp::socket &socket() { return m_socket; }

protected:
    // A read finished without error, bytes received.
    virtual void readCompleted(std::size_t bytes) = 0;
    // A write finished without error, bytes sent (possibly fewer than handed over).
    virtual void writeCompleted(std::size_t bytes) = 0;
    // The timer with this id expired (not called when it was cancelled).
    virtual void timerCompleted(unsigned id) = 0;

    boost::asio::io_context &ioContext() const { return m_ioContext; }

    // One read-some of up to size bytes into data. On error nothing is called.
    // The buffers of reads and writes must stay untouched until their completion.
    void asyncRead(char *data, std::size_t size);
    // One write-some of up to size bytes from data. On error nothing is called.
    void asyncWrite(const char *data, std::size_t size);
    // One gathered write-some of the buffers, in order. The span's elements, like the
    // bytes they point at, must stay untouched until the completion.
    void asyncWrite(std::span<const boost::asio::const_buffer> buffers);
    // Starts the timer id unless one with this id is pending, which is left as it is.
    void startTimer(std::chrono::steady_clock::duration duration, unsigned id);
    // Closes the socket; pending reads and writes complete with an error.
    void close();
    // Shuts the socket down in both directions, then closes it; errors are ignored.
    void shutdownAndClose();

private:
    void timerExpired(unsigned id, const boost::system::error_code &error);
    // The completion of a write: writeCompleted() on success, nothing on error.
    auto writeHandler();

    boost::asio::io_context &m_ioContext;
    boost::asio::ip::tcp::socket m_socket;
    std::map<unsigned, std::unique_ptr<boost::asio::steady_timer>> m_timers;
};
