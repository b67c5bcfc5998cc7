#pragma once

#include <QtGlobal>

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
    // Called on the prototype when the process is running out of descriptors: closes up to
    // count of the connections made from it that are least worth keeping, and returns how
    // many it closed. The base closes none.
    virtual std::size_t makeRoom(std::size_t count);

    // The socket, for the acceptor.
    boost::asio::ip::tcp::socket &socket() { return m_socket; }

protected:
    // A read finished without error, bytes received.
    virtual void readCompleted(std::size_t bytes) = 0;
    // A write finished without error, bytes sent (possibly fewer than handed over).
    virtual void writeCompleted(std::size_t bytes) = 0;
    // The timer with this id expired (not called when it was cancelled).
    virtual void timerCompleted(unsigned id) = 0;
    // A read, write or wait for writability failed: the peer closed or reset the
    // connection, or the socket was closed. The base does nothing.
    virtual void transferFailed(const boost::system::error_code &error);
    // The socket can take more bytes (after waitWritable()), or the turn given up with
    // yieldThenSend() has come. The base does nothing.
    virtual void sendPossible();

    boost::asio::io_context &ioContext() const { return m_ioContext; }

    // One read-some of up to size bytes into data once bytes have arrived. On error or the
    // peer's end transferFailed() is called. The buffers of reads and writes must stay
    // untouched until their completion.
    void asyncRead(char *data, std::size_t size);
    // One read-some like asyncRead(), tried without a wait after the work already queued on
    // the loop: for a socket whose bytes have most likely arrived already.
    void readSoon(char *data, std::size_t size);
    // One write-some of up to size bytes from data. On error transferFailed() is called.
    void asyncWrite(const char *data, std::size_t size);
    // One gathered write-some of the buffers, in order. The span's elements, like the bytes
    // they point at, must stay untouched until the completion.
    void asyncWrite(std::span<const boost::asio::const_buffer> buffers);
    // Calls sendPossible() once the socket can take more bytes; transferFailed() on error.
    void waitWritable();
    // Calls sendPossible() after the work already queued on the loop: other connections
    // take their turn first.
    void yieldThenSend();
    // Starts the timer id unless one with this id is pending, which is left as it is.
    void startTimer(std::chrono::steady_clock::duration duration, unsigned id);
    // Cancels and forgets every timer; their waits complete without calling timerCompleted().
    void cancelTimers();
    // Closes the socket; pending reads and writes complete with an error.
    void close();
    // Shuts the socket down in both directions, then closes it; errors are ignored.
    void shutdownAndClose();

private:
    // Takes what has arrived (readCompleted(), or transferFailed() for an end or error, is
    // called before it returns) and waits again when nothing has.
    void readNow(char *data, std::size_t size);
    void timerExpired(unsigned id, quint64 generation, const boost::system::error_code &error);
    // The completion of a write: writeCompleted() on success, transferFailed() on error.
    auto writeHandler();

    boost::asio::io_context &m_ioContext;
    boost::asio::ip::tcp::socket m_socket;
    struct Timer
    {
        std::unique_ptr<boost::asio::steady_timer> timer;
        quint64 generation = 0; // tells a timer from a later one under the same id
    };
    std::map<unsigned, Timer> m_timers;
    quint64 m_timersStarted = 0;
};
