#include "httpserver/TcpServerThread.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/HttpLog.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/TcpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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
        qCWarning(zrimHttp) << Q_FUNC_INFO << "cannot raise the open-file limit";
}

} // namespace

TcpServerThread::TcpServerThread()
    : m_state(std::make_unique<HttpServerState>())
{
}

TcpServerThread::~TcpServerThread()
{
    stop();
}

void TcpServerThread::start(const QByteArray &port)
{
    stop();
    raiseOpenFileLimit();
    m_port = port;
    setListenError(QString());
    // One thread runs the loop; posting from the owner's thread stays safe.
    m_ioContext = std::make_unique<boost::asio::io_context>(1);
    m_thread = std::make_unique<std::thread>(&TcpServerThread::run, this, port, m_accessLog);
}

void TcpServerThread::stop()
{
    if (!m_thread)
        return;
    // Behind the changes of the record posted so far: the loop ends once they are made,
    // and none is lost with it.
    boost::asio::post(*m_ioContext, [loop = m_ioContext.get()] { loop->stop(); });
    m_thread->join();
    m_thread.reset();
    // Destroys the handlers still pending and, with them, every connection.
    m_ioContext.reset();
    setListenError(QString());
}

quint64 TcpServerThread::bytesSent() const
{
    return m_state->bytesSent.load();
}

int TcpServerThread::liveConnections() const
{
    return m_state->liveConnections.load();
}

std::vector<std::pair<int, quint64>> TcpServerThread::answersByStatus() const
{
    return m_state->answers.all();
}

void TcpServerThread::reportViewers(std::function<void(HttpViewerReport &&)> done)
{
    // Like the record: the server thread's own while it exists.
    if (!m_ioContext) {
        done(m_state->liveAnswers.report());
        return;
    }
    boost::asio::post(*m_ioContext, [this, done = std::move(done)] { done(m_state->liveAnswers.report()); });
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

void TcpServerThread::addPublishedFile(const lt::sha1_hash &hash, const QString &torrent, const QString &movie,
                                       const std::optional<FileIdentity> &identity)
{
    changeRecord([=](PublishedFiles &published) { published.add(hash, torrent, movie, identity); });
}

void TcpServerThread::removePublishedFile(const lt::sha1_hash &hash)
{
    changeRecord([=](PublishedFiles &published) { published.remove(hash); });
}

void TcpServerThread::changeRecord(std::function<void(PublishedFiles &)> change)
{
    // The record is the server thread's own while that thread exists (start() to stop()); the
    // owner, the only caller of start() and stop(), uses it itself only while none does.
    if (!m_ioContext) {
        change(m_state->published);
        return;
    }
    boost::asio::post(*m_ioContext, [this, change = std::move(change)] { change(m_state->published); });
}

void TcpServerThread::setAccessLog(std::shared_ptr<AccessLog> log)
{
    // A server already running keeps the log it started with (its connections hold it).
    m_accessLog = std::move(log);
}

void TcpServerThread::run(const QByteArray &port, const std::shared_ptr<AccessLog> &accessLog)
{
    // Sending straight from a file to a socket the peer has closed raises SIGPIPE at the
    // sending thread; blocked here, it stays pending and harmless instead of ending the
    // process. The failed send reports the closed connection by itself.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // The loop runs until stop() whether or not the port opens: changes of the record made
    // meanwhile are kept for the next start.
    const auto work = boost::asio::make_work_guard(*m_ioContext);
    auto prototype = std::make_shared<HttpConnection>(*m_ioContext, *m_state, accessLog);
    auto server = std::make_shared<TcpServer>(*m_ioContext, prototype);
    QString error;
    if (!server->listen(port, &error)) {
        setListenError(error);
        server.reset();
        prototype.reset();
        qCDebug(zrimHttp) << Q_FUNC_INFO << "Http server closing...";
        m_ioContext->run();
        return;
    }
    server->startAccept();
    m_listeningPort = server->localPort();
    m_running = true;
    m_ioContext->run();
    server->close();
    m_running = false;
    m_listeningPort = 0;
    qCDebug(zrimHttp) << Q_FUNC_INFO << "Http server closing...";
}
