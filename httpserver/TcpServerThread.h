#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace boost::asio {
class io_context;
}

class AccessLog;

// Owns the HTTP source server: one thread running one event loop that accepts, reads, writes
// and answers every connection. The owner's thread (the GUI thread) calls only these
// operations; it reaches the server thread solely by posting tasks into its loop.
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
    // The host text is kept but not used for binding. Returns at once; isRunning() turns true
    // once the server listens, and stays false if the port cannot be opened (listenError()
    // then says why).
    // Also raises the process's open-file limit to its hard limit.
    void start(const QByteArray &port, const QByteArray &host);
    // Stops the event loop, joins the thread and destroys the loop together with every
    // connection. Does nothing when no thread exists.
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

    // Media-file bytes that file answers have read for sending since the process started;
    // kept across stop() and start().
    static quint64 bytesSent();

    // Records one publication for every server of the process: number is the info-hash as
    // 40 hexadecimal digits, torrent the .torrent path, movie the media path. Kept whether a
    // server runs or not, so a file published while the server is stopped is served as soon
    // as it starts.
    void addPublishedFile(const QString &number, const QString &torrent, const QString &movie);

private:
    void run(const QByteArray &port, const QByteArray &host, const std::shared_ptr<AccessLog> &accessLog);
    void setListenError(const QString &error);

    std::unique_ptr<boost::asio::io_context> m_ioContext;
    std::unique_ptr<std::thread> m_thread;
    std::shared_ptr<AccessLog> m_accessLog;
    QByteArray m_port;
    QByteArray m_host;
    std::atomic<bool> m_running{false};
    std::atomic<unsigned short> m_listeningPort{0};
    mutable std::mutex m_errorMutex;
    QString m_listenError;
};
