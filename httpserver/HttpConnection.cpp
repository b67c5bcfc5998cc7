#include "httpserver/HttpConnection.h"

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/HttpRouter.h"

#include <QDebug>

namespace {

std::atomic<int> liveConnections{0};

} // namespace

HttpConnection::HttpConnection(boost::asio::io_context &ioContext)
    : TcpConnectionBase(ioContext)
    , m_lastActivity(std::chrono::steady_clock::now())
{
    qDebug() << Q_FUNC_INFO << ++liveConnections;
}

HttpConnection::~HttpConnection()
{
    qDebug() << Q_FUNC_INFO << --liveConnections;
}

int HttpConnection::liveCount()
{
    return liveConnections.load();
}

std::shared_ptr<TcpConnectionBase> HttpConnection::clone() const
{
    return std::make_shared<HttpConnection>(ioContext());
}

void HttpConnection::connected()
{
    m_lastActivity = std::chrono::steady_clock::now();
    startTimer(IdleInterval, IdleTimerId);
    m_readBuffer.resize(ReadBufferSize);
    asyncRead(m_readBuffer.data(), std::size_t(m_readBuffer.size()));
}

void HttpConnection::readCompleted(std::size_t bytes)
{
    m_lastActivity = std::chrono::steady_clock::now();
    switch (m_parser.append(m_readBuffer.constData(), qsizetype(bytes))) {
    case HttpRequestParser::AppendRequestNeedMore:
        asyncRead(m_readBuffer.data(), std::size_t(m_readBuffer.size()));
        return;
    case HttpRequestParser::AppendRequestError:
        qDebug() << Q_FUNC_INFO << "HttpRequestParser::AppendRequestError";
        shutdownAndClose();
        closeAndRelease();
        return;
    case HttpRequestParser::AppendRequestComplete:
        startResponse();
        return;
    }
}

void HttpConnection::startResponse()
{
    // One request per connection: nothing is read any more.
    m_readBuffer = QByteArray();
    const RouteType type = route(m_parser.header());
    m_producer = createHttpFile(type, m_parser.header());
    m_outgoing = std::make_unique<Outgoing>();
    writeNextBlocks();
}

void HttpConnection::writeNextBlocks()
{
    // Ask for several blocks at once and hand them to the socket together; the bytes and
    // their order are those of one block per write, with far fewer system calls.
    Outgoing &out = *m_outgoing;
    out.first = 0;
    out.count = 0;
    // The written blocks are let go first, so the producer can read into their memory again.
    for (QByteArray &block : out.blocks)
        block = QByteArray();
    for (QByteArray &block : out.blocks) {
        m_producer->readData(block);
        if (block.isEmpty()) {
            out.producerDone = true;
            break;
        }
        appendUnsent(out, block);
    }
    if (out.count == 0) {
        closeAndRelease();
        return;
    }
    writeUnsent();
}

void HttpConnection::appendUnsent(Outgoing &out, const QByteArray &block)
{
    // Blocks that lie next to each other in memory (slices of one read) go out as one buffer:
    // the kernel sends one large buffer markedly faster than many small ones.
    if (out.count > 0) {
        boost::asio::const_buffer &last = out.unsent[out.count - 1];
        if (static_cast<const char *>(last.data()) + last.size() == block.constData()) {
            last = boost::asio::buffer(last.data(), last.size() + std::size_t(block.size()));
            return;
        }
    }
    out.unsent[out.count++] = boost::asio::buffer(block.constData(), std::size_t(block.size()));
}

void HttpConnection::writeUnsent()
{
    const Outgoing &out = *m_outgoing;
    asyncWrite(std::span<const boost::asio::const_buffer>(out.unsent.data() + out.first,
                                                          out.count - out.first));
}

void HttpConnection::writeCompleted(std::size_t bytes)
{
    m_lastActivity = std::chrono::steady_clock::now();
    Outgoing &out = *m_outgoing;
    // A partial write goes on from where it stopped.
    while (bytes > 0 && out.first < out.count) {
        boost::asio::const_buffer &buffer = out.unsent[out.first];
        const std::size_t taken = std::min(bytes, buffer.size());
        buffer += taken;
        bytes -= taken;
        if (buffer.size() == 0)
            ++out.first;
    }
    if (out.first < out.count)
        writeUnsent();
    else if (out.producerDone)
        closeAndRelease();
    else
        writeNextBlocks();
}

void HttpConnection::timerCompleted(unsigned id)
{
    if (id != IdleTimerId)
        return;
    if (std::chrono::steady_clock::now() - m_lastActivity <= IdleInterval) {
        startTimer(IdleInterval, IdleTimerId);
        return;
    }
    // Buffers stay as they are: a pending read or write may still point into them, and the
    // object goes as soon as those complete with the close.
    close();
    qDebug() << Q_FUNC_INFO << "Connection canceled!";
}

void HttpConnection::closeAndRelease()
{
    // Only called with no read or write pending. A closed connection waits for its idle
    // check to go; until then it keeps nothing big.
    close();
    m_readBuffer = QByteArray();
    m_parser = HttpRequestParser();
    m_outgoing.reset();
    m_producer.reset();
}
