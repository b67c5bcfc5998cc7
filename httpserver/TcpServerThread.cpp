#include "httpserver/TcpServerThread.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/HttpDebug.h"
#include "httpserver/HttpTorrentFile.h"
#include "httpserver/PublishedFiles.h"
#include "httpserver/TcpServer.h"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// Every connection takes a descriptor; the soft limit (often 1024) is far below what the
// server is allowed to hold.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning() << Q_FUNC_INFO << "cannot raise the open-file limit";
}

} // namespace

TcpServerThread::TcpServerThread() = default;

TcpServerThread::~TcpServerThread()
{
    stop();
}

void TcpServerThread::start(const QByteArray &port, const QByteArray &host)
{
    stop();
    raiseOpenFileLimit();
    m_port = port;
    m_host = host;
    setListenError(QString());
    // One thread runs the loop; posting from the owner's thread stays safe.
    m_ioContext = std::make_unique<boost::asio::io_context>(1);
    m_thread = std::make_unique<std::thread>(&TcpServerThread::run, this, port, host, m_accessLog);
}

void TcpServerThread::stop()
{
    if (!m_thread)
        return;
    m_ioContext->stop();
    m_thread->join();
    m_thread.reset();
    // Destroys the handlers still pending and, with them, every connection.
    m_ioContext.reset();
    setListenError(QString());
}

QString TcpServerThread::listenError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_listenError;
}

void TcpServerThread::setListenError(const QString &error)
{
    std::lock_guard lock(m_errorMutex);
    m_listenError = error;
}

quint64 TcpServerThread::bytesSent()
{
    return HttpTorrentFile::bytesSent();
}

void TcpServerThread::addPublishedFile(const QString &number, const QString &torrent, const QString &movie)
{
    // The record is the process's, guarded for any thread: nothing needs the server thread.
    recordPublishedFile(number, torrent, movie);
}

void TcpServerThread::setAccessLog(std::shared_ptr<AccessLog> log)
{
    // A server already running keeps the log it started with (its connections hold it).
    m_accessLog = std::move(log);
}

void TcpServerThread::run(const QByteArray &port, const QByteArray &host, const std::shared_ptr<AccessLog> &accessLog)
{
    // Sending straight from a file to a socket the peer has closed raises SIGPIPE at the
    // sending thread; blocked here, it stays pending and harmless instead of ending the
    // process. The failed send reports the closed connection by itself.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    auto prototype = std::make_shared<HttpConnection>(*m_ioContext, accessLog);
    auto server = std::make_shared<TcpServer>(*m_ioContext, prototype);
    QString error;
    if (!server->listen(host, port, &error)) {
        setListenError(error);
    } else {
        server->startAccept();
        m_listeningPort = server->localPort();
        m_running = true;
        m_ioContext->run();
        server->close();
    }
    m_running = false;
    m_listeningPort = 0;
    HTTP_DEBUG << Q_FUNC_INFO << "Http server closing...";
}
