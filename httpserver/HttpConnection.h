#pragma once

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/AccessLog.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/HttpRequestParser.h"
#include "httpserver/TcpConnectionBase.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <list>
#include <memory>

// The HTTP side of one accepted connection: reads one request, lets the router pick the
// producer, sends the answer, then closes. One request per connection. A body that lies in
// a regular file goes out straight from the file (sendfile) in runs of at most MaxSendRun
// bytes, one run per turn so that every connection progresses; anything else goes out as
// the producer's blocks. The socket keeps little queued unsent (TcpServer::MaxUnsentBytes)
// until the answer has streamed DeepQueueAfter bytes, then as much as the system lets it.
// A HEAD request gets the header of the answer alone. A connection comes with its request
// (see TcpServer::listen), which is read without a wait, and the header of a body sent from
// a file goes out at once with the body right behind it; only what the socket cannot take
// yet waits for the event loop.
// A connection that fails (peer closed or reset it) or has answered is closed and lets go of
// everything at once. An idle check every 10 s closes a connection that made no progress for
// more than 10 s, and one whose request header is not complete 20 s after its accept, however
// slowly it trickles in.
// With an access log, every answer started (the request was complete) gets its line there
// when the connection lets go of it: status, body bytes sent (fewer than announced when the
// client left early), and the time since the accept.
// An answer that sends a published media file (200 or 206 with a body) is one of the server's
// live answers (HttpServerState::liveAnswers) from its first block until the connection lets
// go of it.
class HttpConnection : public TcpConnectionBase
{
public:
    static constexpr unsigned IdleTimerId = 2;
    static constexpr std::chrono::milliseconds IdleInterval{10000};
    static constexpr std::chrono::milliseconds HeaderDeadline{20000};
    static constexpr std::size_t ReadBufferSize = 512;
    static constexpr std::size_t MaxSendRun = 1024 * 1024;
    // A player that seeks drops its answer within its first few mebibytes, and what its socket
    // holds queued then was sent for nothing, so a young answer keeps its queue short. One that
    // has run this far is most likely played or downloaded on: a deeper queue wakes the server
    // less often and keeps a fast client fed (by measurement, about a fifth faster for curl).
    static constexpr qint64 DeepQueueAfter = 4 * 1024 * 1024;
    // How many connections without a request give way when descriptors run out.
    static constexpr std::size_t RoomBatch = 16;

    // A prototype for the server whose state is given: its clones answer from that state's
    // record and count there, and write their answers' lines to accessLog when there is one.
    HttpConnection(boost::asio::io_context &ioContext, HttpServerState &server,
                   std::shared_ptr<AccessLog> accessLog = nullptr);
    ~HttpConnection() override;

    std::shared_ptr<TcpConnectionBase> clone() const override;
    void connected() override;
    // Closes the oldest connections made from this prototype (or its clones) that have not
    // completed a request header.
    std::size_t makeRoom(std::size_t count) override;

protected:
    void readCompleted(std::size_t bytes) override;
    void writeCompleted(std::size_t bytes) override;
    void timerCompleted(unsigned id) override;
    void transferFailed(const boost::system::error_code &error) override;
    void sendPossible() override;

private:
    using WaitingList = std::list<HttpConnection *>;
    // What the prototype of one server and its clones share.
    struct Shared
    {
        HttpServerState &server;
        // The connections still waiting for a complete header, oldest first.
        WaitingList waiting;
        int destroyedSinceTrim = 0;
        std::shared_ptr<AccessLog> accessLog;
    };

    // The blocks of one gathered write and what of them is still unsent: count buffers, each
    // one block or several adjacent ones, of which those from first on are not yet written.
    struct Outgoing
    {
        std::array<QByteArray, AbstractHttpFile::BlocksPerWrite> blocks;
        std::array<boost::asio::const_buffer, AbstractHttpFile::BlocksPerWrite> unsent;
        std::size_t first = 0;
        std::size_t count = 0;
        bool producerDone = false;
        bool regionFollows = false; // the rest of the body goes out straight from the file
    };

    HttpConnection(boost::asio::io_context &ioContext, std::shared_ptr<Shared> shared);

    void startResponse();
    void writeNextBlocks();
    static void appendUnsent(Outgoing &out, const QByteArray &block);
    void writeUnsent();
    // bytes of the unsent buffers have been written: moves past them.
    static void consumeSent(Outgoing &out, std::size_t bytes);
    void sendFileRun();
    void deepenQueueOnceStreaming(qint64 sent);
    void stopWaiting();
    void closeAndRelease();
    void trimAfterBurst();
    // The access log's view of the request and of the answer's first block.
    void noteRequest();
    void noteFirstBlock(const QByteArray &block);
    void logAnswer();
    void joinLiveAnswers();
    void leaveLiveAnswers();

    std::shared_ptr<Shared> m_shared;
    WaitingList::iterator m_waitingEntry;
    bool m_isWaiting = false;
    bool m_accepted = false;
    bool m_headOnly = false;
    bool m_sendfileUsable = true;
    qint64 m_streamed = 0;
    QByteArray m_readBuffer;
    HttpRequestParser m_parser;
    std::unique_ptr<AbstractHttpFile> m_producer;
    std::unique_ptr<Outgoing> m_outgoing;
    // Only while the answer sends a published file: other connections pay one pointer.
    std::unique_ptr<LiveAnswers::Answer> m_liveAnswer;
    std::chrono::steady_clock::time_point m_acceptedAt;
    std::chrono::steady_clock::time_point m_lastActivity;

    AccessLog::Entry m_logEntry;
    qint64 m_bytesSent = 0;    // header and body, as the socket took them
    qint64 m_headerBytes = -1; // -1 until the first block is known
};
