#pragma once

#include "httpserver/LiveAnswers.h"
#include "util/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

class AccessLog;

class PublishedFiles;
struct HttpServerState;

// Owns the HTTP source server: one thread running one event loop that accepts, reads, writes
// and answers every connection, and keeps the record of published files. The owner's thread
// (the GUI thread) calls only these operations; it reaches the server thread solely by
// posting tasks into its loop.
class TcpServerThread
{
public:
    TcpServerThread();
    TcpServerThread(const TcpServerThread &) = delete;
    TcpServerThread &operator=(const TcpServerThread &) = delete;
    // Stops the server (see stop()).
    ~TcpServerThread();

    // Restarts the server: stops any previous one, then serves on all IPv4 interfaces at the
    // port text (decimal; only its low 16 bits count; no digits means a port the system picks).
    // Returns at once; isRunning() turns true once the server listens, and stays false if the
    // port cannot be opened (listenError() then says why).
    // Also raises the process's open-file limit to its hard limit.
    void start(const QByteArray &port);
    // Stops the event loop, once every publication and withdrawal made before has been
    // recorded, joins the thread and destroys the loop together with every connection. Does
    // nothing when no thread exists.
    void stop();

    // True while the event loop serves.
    bool isRunning() const { return m_running.load(); }
    // The port text of the last start().
    QByteArray serverPort() const { return m_port; }
    // The port the running server is bound to; 0 while it does not listen.
    unsigned short listeningPort() const { return m_listeningPort.load(); }
    // Why the last start() could not open its port (the system's text, such as "Address
    // already in use"); empty while it starts, once it listens, and after stop().
    // Any thread may ask.
    QString listenError() const;

    // Every answer of the servers started from now on gets its line in log; null writes none.
    void setAccessLog(std::shared_ptr<AccessLog> log);

    // Media-file bytes that this server's file answers have sent since it was constructed;
    // kept across stop() and start(). Any thread may ask.
    quint64 bytesSent() const;
    // Accepted connections not yet gone. Any thread may ask.
    int liveConnections() const;
    // The answers begun since it was constructed, by status (see HttpAnswerCounts::all()).
    // Any thread may ask.
    std::vector<std::pair<int, quint64>> answersByStatus() const;
    // Asks for the answers that send a published file now and the bytes of those ended since
    // the previous report (see LiveAnswers::report()). done gets the report on the server
    // thread, after every task posted before, and must only hand it on; while no server thread
    // exists, done runs before the call returns. The rates count from the previous report, so
    // one owner asks, at a steady pace.
    void reportViewers(std::function<void(HttpViewerReport &&)> done);

    // Publishes a file under its info-hash: torrent is the .torrent path, movie the media
    // path. identity is the media file's as the publisher hashed it (FileIdentity::of() of
    // the descriptor it read), or found it unchanged since: from then on the path is served
    // only while the file there has that identity. Without one the media file is not served
    // (its .torrent is); the server never takes one itself. See PublishedFiles::add().
    // Kept whether a server runs or not: a file published while the server is stopped is
    // served as soon as it starts. Connections made after the call returns see it.
    void addPublishedFile(const lt::sha1_hash &hash, const QString &torrent, const QString &movie,
                          const std::optional<FileIdentity> &identity);
    // Withdraws the file published under hash: connections made after the call returns get
    // 404 for the file and its .torrent, and answers still sending the file end at their next
    // read. Kept whether a server runs or not. Nothing when hash is not published.
    void removePublishedFile(const lt::sha1_hash &hash);

private:
    void run(const QByteArray &port, const std::shared_ptr<AccessLog> &accessLog);
    void setListenError(const QString &error);
    // Applies change to the record on the server thread, after every change posted before.
    void changeRecord(std::function<void(PublishedFiles &)> change);

    // Outlives every run of the server.
    const std::unique_ptr<HttpServerState> m_state;
    std::unique_ptr<boost::asio::io_context> m_ioContext;
    std::unique_ptr<std::thread> m_thread;
    std::shared_ptr<AccessLog> m_accessLog;
    QByteArray m_port;
    std::atomic<bool> m_running{false};
    std::atomic<unsigned short> m_listeningPort{0};
    mutable std::mutex m_errorMutex;
    QString m_listenError;
};
