#include "httpserver/TcpConnectionBase.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <sys/socket.h>

TcpConnectionBase::TcpConnectionBase(boost::asio::io_context &ioContext)
    : m_ioContext(ioContext)
    , m_socket(ioContext)
{
}

TcpConnectionBase::~TcpConnectionBase()
{
    for (auto &[id, entry] : m_timers)
        entry.timer->cancel();
    m_timers.clear();
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

std::shared_ptr<TcpConnectionBase> TcpConnectionBase::clone() const
{
    return nullptr;
}

void TcpConnectionBase::connected()
{
}

std::size_t TcpConnectionBase::makeRoom(std::size_t)
{
    return 0;
}

void TcpConnectionBase::transferFailed(const boost::system::error_code &)
{
}

void TcpConnectionBase::sendPossible()
{
}

void TcpConnectionBase::asyncRead(char *data, std::size_t size)
{
    // A wait, then one read: the library's own read would first try at once, and right
    // after a read (or an accept) there is mostly nothing there yet.
    m_socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                        [self = shared_from_this(), data, size](const boost::system::error_code &error) {
                            if (!error)
                                self->readNow(data, size);
                            else
                                self->transferFailed(error);
                        });
}

void TcpConnectionBase::readSoon(char *data, std::size_t size)
{
    boost::asio::post(m_ioContext, [self = shared_from_this(), data, size] { self->readNow(data, size); });
}

void TcpConnectionBase::readNow(char *data, std::size_t size)
{
    if (!m_socket.is_open()) {
        transferFailed(boost::asio::error::operation_aborted);
        return;
    }
    const ssize_t got = ::recv(m_socket.native_handle(), data, size, MSG_DONTWAIT);
    if (got > 0)
        readCompleted(std::size_t(got));
    else if (got == 0)
        transferFailed(boost::asio::error::eof);
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        asyncRead(data, size);
    else
        transferFailed(boost::system::error_code(errno, boost::system::system_category()));
}

auto TcpConnectionBase::writeHandler()
{
    return [self = shared_from_this()](const boost::system::error_code &error, std::size_t bytes) {
        if (!error)
            self->writeCompleted(bytes);
        else
            self->transferFailed(error);
    };
}

void TcpConnectionBase::asyncWrite(const char *data, std::size_t size)
{
    m_socket.async_write_some(boost::asio::buffer(data, size), writeHandler());
}

void TcpConnectionBase::asyncWrite(std::span<const boost::asio::const_buffer> buffers)
{
    // One sendmsg() for all of them: far fewer system calls than a write per buffer.
    m_socket.async_send(buffers, writeHandler());
}

void TcpConnectionBase::waitWritable()
{
    m_socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                        [self = shared_from_this()](const boost::system::error_code &error) {
                            if (!error)
                                self->sendPossible();
                            else
                                self->transferFailed(error);
                        });
}

void TcpConnectionBase::yieldThenSend()
{
    boost::asio::post(m_ioContext, [self = shared_from_this()] { self->sendPossible(); });
}

void TcpConnectionBase::startTimer(std::chrono::steady_clock::duration duration, unsigned id)
{
    auto [entry, added] = m_timers.try_emplace(id);
    if (!added)
        return;
    const quint64 generation = ++m_timersStarted;
    entry->second.timer = std::make_unique<boost::asio::steady_timer>(m_ioContext, duration);
    entry->second.generation = generation;
    entry->second.timer->async_wait([self = shared_from_this(), id, generation](const boost::system::error_code &error) {
        self->timerExpired(id, generation, error);
    });
}

void TcpConnectionBase::timerExpired(unsigned id, quint64 generation, const boost::system::error_code &error)
{
    // A cancelled timer may already have been replaced by a new one under the same id.
    const auto found = m_timers.find(id);
    if (found == m_timers.end() || found->second.generation != generation)
        return;
    // Forget the timer first, so timerCompleted() may start a new one under the same id.
    found->second.timer->cancel();
    m_timers.erase(found);
    if (!error)
        timerCompleted(id);
}

void TcpConnectionBase::cancelTimers()
{
    // Destroying a timer cancels its wait; the wait's handler still runs, finds no entry
    // and calls nothing.
    m_timers.clear();
}

void TcpConnectionBase::close()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

void TcpConnectionBase::shutdownAndClose()
{
    boost::system::error_code ignored;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}
