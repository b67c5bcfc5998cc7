#include "httpserver/TcpConnectionBase.h"

TcpConnectionBase::TcpConnectionBase(boost::asio::io_context &ioContext)
    : m_ioContext(ioContext)
    , m_socket(ioContext)
{
}

TcpConnectionBase::~TcpConnectionBase()
{
    for (auto &[id, timer] : m_timers)
        timer->cancel();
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

void TcpConnectionBase::asyncRead(char *data, std::size_t size)
{
    m_socket.async_read_some(boost::asio::buffer(data, size),
                             [self = shared_from_this()](const boost::system::error_code &error,
                                                         std::size_t bytes) {
                                 if (!error)
                                     self->readCompleted(bytes);
                             });
}

auto TcpConnectionBase::writeHandler()
{
    return [self = shared_from_this()](const boost::system::error_code &error, std::size_t bytes) {
        if (!error)
            self->writeCompleted(bytes);
    };
}

void TcpConnectionBase::asyncWrite(const char *data, std::size_t size)
{
    m_socket.async_write_some(boost::asio::buffer(data, size), writeHandler());
}

void TcpConnectionBase::asyncWrite(std::span<const boost::asio::const_buffer> buffers)
{
    // One sendmsg() for all of them: far fewer system calls than a write per buffer.
    m_socket.async_write_some(buffers, writeHandler());
}

void TcpConnectionBase::startTimer(std::chrono::steady_clock::duration duration, unsigned id)
{
    auto [entry, added] = m_timers.try_emplace(id);
    if (!added)
        return;
    entry->second = std::make_unique<boost::asio::steady_timer>(m_ioContext, duration);
    entry->second->async_wait([self = shared_from_this(), id](const boost::system::error_code &error) {
        self->timerExpired(id, error);
    });
}

void TcpConnectionBase::timerExpired(unsigned id, const boost::system::error_code &error)
{
    // Forget the timer first, so timerCompleted() may start a new one under the same id.
    if (const auto found = m_timers.find(id); found != m_timers.end()) {
        found->second->cancel();
        m_timers.erase(found);
    }
    if (!error)
        timerCompleted(id);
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
