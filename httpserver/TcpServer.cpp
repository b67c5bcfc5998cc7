#include "httpserver/TcpServer.h"

#include "httpserver/HttpLog.h"
#include "httpserver/TcpConnectionBase.h"

#include <QDebug>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// How long the server waits for descriptors to come free after an accept failed for lack of
// them; accepting again at once would only fail again, at full speed.
constexpr std::chrono::milliseconds DescriptorRetryDelay{100};

bool isLackOfDescriptors(const boost::system::error_code &error)
{
    return error == boost::asio::error::no_descriptors || error == boost::asio::error::no_buffer_space
        || error == boost::asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system;
}

// How long a read of the open-file limit is trusted. The limit may change while the server
// runs, but reading it on every accept costs a system call per connection; a change is seen
// this much later at worst, and an accept refused for lack of descriptors is handled anyway.
constexpr std::chrono::milliseconds LimitRereadInterval{100};

// How long the kernel holds a new connection back until its first bytes arrive. Players send
// their request right after connecting, so a connection is handed over with its request: no
// wait and no wake-up of the server for a socket that has nothing to read yet (by measurement
// about a tenth of the server's CPU per request under load). A client that sends nothing is
// handed over after this long all the same, and then meets the usual header deadline.
constexpr int DeferAcceptSeconds = 1;

// Only savings: a system without one of them serves as before.
void setListeningOption(int listening, int option, int value, const char *name)
{
    if (::setsockopt(listening, IPPROTO_TCP, option, &value, sizeof value) != 0)
        qCWarning(zrimHttp) << Q_FUNC_INFO << name << ::strerror(errno);
}

// Accepted connections take these over from the listening socket.
void tuneListeningSocket(int listening)
{
    setListeningOption(listening, TCP_DEFER_ACCEPT, DeferAcceptSeconds, "TCP_DEFER_ACCEPT");
    setListeningOption(listening, TCP_NOTSENT_LOWAT, TcpServer::MaxUnsentBytes, "TCP_NOTSENT_LOWAT");
}

} // namespace

TcpServer::TcpServer(boost::asio::io_context &ioContext, std::shared_ptr<TcpConnectionBase> prototype)
    : m_acceptor(ioContext)
    , m_prototype(std::move(prototype))
    , m_retryTimer(ioContext)
{
}

unsigned short TcpServer::portFromText(const QByteArray &port)
{
    // Like atoi(): leading white space, a sign, digits; the sum wraps like the int it was,
    // so only its low 16 bits count.
    qsizetype at = 0;
    while (at < port.size() && std::isspace(static_cast<unsigned char>(port.at(at))))
        ++at;
    bool negative = false;
    if (at < port.size() && (port.at(at) == '+' || port.at(at) == '-'))
        negative = port.at(at++) == '-';
    quint64 value = 0;
    for (; at < port.size() && port.at(at) >= '0' && port.at(at) <= '9'; ++at)
        value = value * 10 + quint64(port.at(at) - '0');
    if (negative)
        value = 0 - value;
    return static_cast<unsigned short>(value & 0xFFFF);
}

bool TcpServer::listen(const QByteArray &port, QString *errorText)
{
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::tcp::v4(), portFromText(port));
    boost::system::error_code error;
    m_acceptor.open(endpoint.protocol(), error);
    if (!error)
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        m_acceptor.bind(endpoint, error);
    if (!error)
        m_acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error)
        tuneListeningSocket(m_acceptor.native_handle());
    if (error) {
        qCWarning(zrimHttp) << Q_FUNC_INFO << QString::fromStdString(error.message());
        if (errorText)
            *errorText = QString::fromStdString(error.message());
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    }
    return m_acceptor.is_open();
}

void TcpServer::startAccept()
{
    std::shared_ptr<TcpConnectionBase> connection = m_prototype->clone();
    m_acceptor.async_accept(connection->socket(),
                            [self = shared_from_this(), connection](const boost::system::error_code &error) {
                                self->acceptCompleted(error, connection);
                            });
}

void TcpServer::acceptCompleted(const boost::system::error_code &error,
                                const std::shared_ptr<TcpConnectionBase> &connection)
{
    if (!m_acceptor.is_open())
        return;
    if (error) {
        boost::system::error_code ignored;
        connection->socket().close(ignored);
        if (isLackOfDescriptors(error)) {
            qCWarning(zrimHttp) << Q_FUNC_INFO << QString::fromStdString(error.message());
            waitForRoom();
            return;
        }
    } else {
        // Room is made before the new connection joins those that may give way.
        if (nearDescriptorLimit(connection->socket().native_handle()))
            m_prototype->makeRoom(RoomBatch);
        connection->connected();
    }
    startAccept();
}

bool TcpServer::nearDescriptorLimit(int descriptor)
{
    // Descriptors are handed out lowest first, so a new one that high means nearly all below
    // it are taken.
    const auto now = std::chrono::steady_clock::now();
    if (!m_limitKnown || now - m_limitReadAt >= LimitRereadInterval) {
        rlimit limit{};
        m_limitKnown = getrlimit(RLIMIT_NOFILE, &limit) == 0;
        m_limit = limit.rlim_cur;
        m_limitReadAt = now;
    }
    if (!m_limitKnown || m_limit == RLIM_INFINITY)
        return false;
    // A sixteenth of the table, at least 16 and at most 1024, stays for answers in progress
    // (each also opens a file) and new players.
    const rlim_t reserve = std::clamp<rlim_t>(m_limit / 16, 16, 1024);
    return rlim_t(descriptor) + reserve >= m_limit;
}

void TcpServer::waitForRoom()
{
    // The kernel refuses an accept for lack of descriptors even when nobody is waiting, so
    // connections give way only once a new one is really there: those that never sent a
    // request go first. With none of them left, the server waits for descriptors to come free.
    m_acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code &error) {
                              if (error || !self->m_acceptor.is_open())
                                  return;
                              if (self->m_prototype->makeRoom(RoomBatch) > 0) {
                                  self->startAccept();
                                  return;
                              }
                              self->m_retryTimer.expires_after(DescriptorRetryDelay);
                              self->m_retryTimer.async_wait([self](const boost::system::error_code &waitError) {
                                  if (!waitError && self->m_acceptor.is_open())
                                      self->startAccept();
                              });
                          });
}

void TcpServer::close()
{
    boost::system::error_code ignored;
    m_retryTimer.cancel();
    m_acceptor.close(ignored);
}

unsigned short TcpServer::localPort() const
{
    boost::system::error_code error;
    const auto endpoint = m_acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}
