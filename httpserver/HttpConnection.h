#pragma once

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/HttpRequestParser.h"
#include "httpserver/TcpConnectionBase.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

// The HTTP side of one accepted connection: reads one request, lets the router pick the
// producer, writes the producer's blocks until it yields an empty one, then closes. One
// request per connection. An idle check every 10 s closes a connection that made no progress
// (accepted, read or wrote nothing) for more than 10 s; the object goes at the first check
// that finds it idle, also after it was closed.
class HttpConnection : public TcpConnectionBase
{
public:
    static constexpr unsigned IdleTimerId = 2;
    static constexpr std::chrono::milliseconds IdleInterval{10000};
    static constexpr std::size_t ReadBufferSize = 512;

    explicit HttpConnection(boost::asio::io_context &ioContext);
    ~HttpConnection() override;

    std::shared_ptr<TcpConnectionBase> clone() const override;
    void connected() override;

    // Connection objects alive in the process.
    static int liveCount();

protected:
    void readCompleted(std::size_t bytes) override;
    void writeCompleted(std::size_t bytes) override;
    void timerCompleted(unsigned id) override;

private:
    // The blocks of one gathered write and what of them is still unsent: count buffers, each
    // one block or several adjacent ones, of which those from first on are not yet written.
    struct Outgoing
    {
        std::array<QByteArray, AbstractHttpFile::BlocksPerWrite> blocks;
        std::array<boost::asio::const_buffer, AbstractHttpFile::BlocksPerWrite> unsent;
        std::size_t first = 0;
        std::size_t count = 0;
        bool producerDone = false;
    };

    void startResponse();
    void writeNextBlocks();
    static void appendUnsent(Outgoing &out, const QByteArray &block);
    void writeUnsent();
    void closeAndRelease();

    QByteArray m_readBuffer;
    HttpRequestParser m_parser;
    std::unique_ptr<AbstractHttpFile> m_producer;
    std::unique_ptr<Outgoing> m_outgoing;
    std::chrono::steady_clock::time_point m_lastActivity;
};
