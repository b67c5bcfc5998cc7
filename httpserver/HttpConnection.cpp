#include "httpserver/HttpConnection.h"

#include "httpserver/AbstractHttpFile.h"
#include "httpserver/HttpLog.h"
#include "httpserver/HttpRouter.h"

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Connections let go of their memory at once, but the allocator keeps what they freed for
// the next ones. After a burst (many connections gone, few left) it is handed back.
constexpr int TrimAfterDestroyed = 1024;
constexpr int TrimWhenLiveAtMost = 16;

// The status code of an answer's first block ("HTTP/1.1 206 ..."), read in place; 0 when it
// is not a status line.
int statusOf(const QByteArray &block)
{
    if (!block.startsWith("HTTP/"))
        return 0;
    const qsizetype space = block.indexOf(' ');
    if (space < 0 || space + 4 > block.size())
        return 0;
    int status = 0;
    for (qsizetype at = space + 1; at < space + 4; ++at) {
        const char digit = block.at(at);
        if (digit < '0' || digit > '9')
            return 0;
        status = status * 10 + (digit - '0');
    }
    return status;
}

} // namespace

HttpConnection::HttpConnection(boost::asio::io_context &ioContext, HttpServerState &server,
                               std::shared_ptr<AccessLog> accessLog)
    : HttpConnection(ioContext, std::make_shared<Shared>(Shared{server, {}, 0, std::move(accessLog)}))
{
}

HttpConnection::HttpConnection(boost::asio::io_context &ioContext, std::shared_ptr<Shared> shared)
    : TcpConnectionBase(ioContext)
    , m_shared(std::move(shared))
    , m_lastActivity(std::chrono::steady_clock::now())
{
}

HttpConnection::~HttpConnection()
{
    // An answer cut by the server's stop still gets its line.
    logAnswer();
    leaveLiveAnswers();
    stopWaiting();
    if (!m_accepted)
        return;
    const int live = --m_shared->server.liveConnections;
    qCDebug(zrimHttp) << Q_FUNC_INFO << live;
    trimAfterBurst();
}

void HttpConnection::trimAfterBurst()
{
    if (++m_shared->destroyedSinceTrim < TrimAfterDestroyed
        || m_shared->server.liveConnections.load() > TrimWhenLiveAtMost)
        return;
    m_shared->destroyedSinceTrim = 0;
    ::malloc_trim(0);
}

std::shared_ptr<TcpConnectionBase> HttpConnection::clone() const
{
    return std::shared_ptr<HttpConnection>(new HttpConnection(ioContext(), m_shared));
}

void HttpConnection::connected()
{
    // Counted from here: the prototype and the object waiting for the next accept hold
    // nothing, and a connection is counted while it answers, before the next accept starts.
    m_accepted = true;
    const int live = ++m_shared->server.liveConnections;
    qCDebug(zrimHttp) << Q_FUNC_INFO << live;
    m_acceptedAt = m_lastActivity = std::chrono::steady_clock::now();
    m_waitingEntry = m_shared->waiting.insert(m_shared->waiting.end(), this);
    m_isWaiting = true;
    startTimer(IdleInterval, IdleTimerId);
    m_readBuffer.resize(ReadBufferSize);
    // Everything sent straight through the descriptor below relies on it not blocking.
    boost::system::error_code ignored;
    socket().native_non_blocking(true, ignored);
    // The listening socket hands a connection over with its request (see TcpServer::listen),
    // so it is read without a wait; but in the loop's turn, not here: answered inside the
    // accept, new connections went ahead of the answers under way, which cost the seeking
    // players a tenth of their throughput.
    readSoon(m_readBuffer.data(), std::size_t(m_readBuffer.size()));
}

std::size_t HttpConnection::makeRoom(std::size_t count)
{
    std::size_t closed = 0;
    while (closed < count && !m_shared->waiting.empty()) {
        HttpConnection *oldest = m_shared->waiting.front();
        oldest->stopWaiting();
        // Its pending read ends with an error, which lets go of everything.
        oldest->close();
        ++closed;
    }
    if (closed > 0) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << "descriptors running out, closed" << closed << "connections without a request";
    }
    return closed;
}

void HttpConnection::stopWaiting()
{
    if (!m_isWaiting)
        return;
    m_shared->waiting.erase(m_waitingEntry);
    m_isWaiting = false;
}

void HttpConnection::readCompleted(std::size_t bytes)
{
    m_lastActivity = std::chrono::steady_clock::now();
    const HttpRequestParser::AppendResult result = m_parser.append(m_readBuffer.constData(), qsizetype(bytes));
    if (m_parser.headerComplete())
        stopWaiting();
    switch (result) {
    case HttpRequestParser::AppendRequestNeedMore:
        asyncRead(m_readBuffer.data(), std::size_t(m_readBuffer.size()));
        return;
    case HttpRequestParser::AppendRequestError:
        qCDebug(zrimHttp) << Q_FUNC_INFO << "HttpRequestParser::AppendRequestError";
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
    // One request per connection: nothing is read any more. A peer that shuts its side
    // down now still gets the whole answer.
    m_readBuffer = QByteArray();
    noteRequest();
    m_headOnly = m_parser.header().method() == QLatin1String("HEAD");
    const RouteType type = route(m_parser.header());
    m_producer = createHttpFile(type, m_parser.header(), m_shared->server);
    // A player's request counts for more than connections that never sent one: they give
    // way, and the file is opened again.
    if (m_producer->lackedDescriptors() && makeRoom(RoomBatch) > 0)
        m_producer = createHttpFile(type, m_parser.header(), m_shared->server);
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
        if (m_headOnly) {
            // The first block holds the whole header; nothing after it goes out.
            const qsizetype end = block.indexOf("\r\n\r\n");
            if (end >= 0)
                block.truncate(end + 4);
            appendUnsent(out, block);
            out.producerDone = true;
            break;
        }
        appendUnsent(out, block);
        if (m_sendfileUsable && m_producer->fileRegion().length > 0) {
            out.regionFollows = true;
            break;
        }
    }
    if (out.count == 0) {
        closeAndRelease();
        return;
    }
    if (m_headerBytes < 0)
        noteFirstBlock(out.blocks.front());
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
    Outgoing &out = *m_outgoing;
    if (out.regionFollows && out.first < out.count) {
        // The header of an answer whose body goes out straight from the file is written at
        // once, and the body follows in the same turn: through the loop, the body would wait
        // for every other connection's turn first, which adds that much to each answer's time.
        std::array<iovec, AbstractHttpFile::BlocksPerWrite> vectors;
        std::size_t used = 0;
        for (std::size_t i = out.first; i < out.count; ++i)
            vectors[used++] = {const_cast<void *>(out.unsent[i].data()), out.unsent[i].size()};
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = used;
        // Not corked with MSG_MORE into the first body segment: the header in a segment of its
        // own lets the client take answers in faster (by measurement, several per cent of
        // throughput with 64 clients on one core).
        const ssize_t sent = ::sendmsg(socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            m_lastActivity = std::chrono::steady_clock::now();
            m_bytesSent += sent;
            consumeSent(out, std::size_t(sent));
            if (out.first == out.count) {
                sendFileRun();
                return;
            }
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // The peer closed or reset the connection.
            qCDebug(zrimHttp) << Q_FUNC_INFO << "sendmsg:" << ::strerror(errno);
            closeAndRelease();
            return;
        }
    }
    // The rest waits until the socket takes it.
    asyncWrite(std::span<const boost::asio::const_buffer>(out.unsent.data() + out.first, out.count - out.first));
}

void HttpConnection::consumeSent(Outgoing &out, std::size_t bytes)
{
    // A partial write goes on from where it stopped.
    while (bytes > 0 && out.first < out.count) {
        boost::asio::const_buffer &buffer = out.unsent[out.first];
        const std::size_t taken = std::min(bytes, buffer.size());
        buffer += taken;
        bytes -= taken;
        if (buffer.size() == 0)
            ++out.first;
    }
}

void HttpConnection::writeCompleted(std::size_t bytes)
{
    m_lastActivity = std::chrono::steady_clock::now();
    m_bytesSent += qint64(bytes);
    Outgoing &out = *m_outgoing;
    consumeSent(out, bytes);
    if (out.first < out.count)
        writeUnsent();
    else if (out.regionFollows)
        sendFileRun();
    else if (out.producerDone)
        closeAndRelease();
    else
        writeNextBlocks();
}

void HttpConnection::sendPossible()
{
    if (m_producer)
        sendFileRun();
}

void HttpConnection::sendFileRun()
{
    // One run per turn, straight from the page cache: a run that the socket takes whole
    // gives the other connections their turn before the next; one it takes only in part
    // waits until the socket can take more.
    const AbstractHttpFile::FileRegion region = m_producer->fileRegion();
    if (region.length <= 0) {
        // The body is complete: the producer ends the answer as usual.
        m_outgoing->regionFollows = false;
        writeNextBlocks();
        return;
    }
    const std::size_t wanted = std::size_t(std::min<qint64>(region.length, qint64(MaxSendRun)));
    off_t offset = region.offset;
    const ssize_t sent = ::sendfile(socket().native_handle(), region.descriptor, &offset, wanted);
    if (sent > 0) {
        m_lastActivity = std::chrono::steady_clock::now();
        m_bytesSent += sent;
        m_producer->regionSent(sent);
        deepenQueueOnceStreaming(sent);
        if (m_producer->fileRegion().length == 0)
            sendFileRun();
        else if (std::size_t(sent) < wanted)
            waitWritable();
        else
            yieldThenSend();
        return;
    }
    if (sent == 0) {
        // The file ended before the answer did: it shrank while it was sent.
        qCWarning(zrimHttp) << Q_FUNC_INFO << "The file ended before its answer did: it was cut short while it was sent";
        m_producer->regionStalled();
        closeAndRelease();
        return;
    }
    switch (errno) {
    case EAGAIN:
        waitWritable();
        return;
    case EINTR:
        yieldThenSend();
        return;
    case EINVAL:
    case ENOSYS:
    case EOVERFLOW:
        // This file cannot be sent that way: its blocks go out through the socket instead.
        qCDebug(zrimHttp) << Q_FUNC_INFO << "sendfile:" << ::strerror(errno);
        m_sendfileUsable = false;
        m_outgoing->regionFollows = false;
        writeNextBlocks();
        return;
    default:
        // The peer closed or reset the connection.
        closeAndRelease();
        return;
    }
}

void HttpConnection::deepenQueueOnceStreaming(qint64 sent)
{
    const qint64 before = m_streamed;
    m_streamed += sent;
    if (before >= DeepQueueAfter || m_streamed < DeepQueueAfter)
        return;
    // 0 lifts the listening socket's limit: the system's own (none, unless configured) holds.
    const int systemDefault = 0;
    ::setsockopt(socket().native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &systemDefault, sizeof systemDefault);
}

void HttpConnection::transferFailed(const boost::system::error_code &error)
{
    if (error != boost::asio::error::operation_aborted) {
        qCDebug(zrimHttp) << Q_FUNC_INFO << QString::fromStdString(error.message());
    }
    closeAndRelease();
}

void HttpConnection::timerCompleted(unsigned id)
{
    if (id != IdleTimerId)
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool headerLate = m_isWaiting && now - m_acceptedAt >= HeaderDeadline;
    if (!headerLate && now - m_lastActivity <= IdleInterval) {
        // A header still coming in is checked again no later than its deadline.
        auto next = std::chrono::steady_clock::duration(IdleInterval);
        if (m_isWaiting)
            next = std::min(next, m_acceptedAt + HeaderDeadline - now);
        startTimer(next, IdleTimerId);
        return;
    }
    // Buffers stay as they are until the pending read or write has completed with the close;
    // that completion lets go of everything.
    stopWaiting();
    close();
    qCDebug(zrimHttp) << Q_FUNC_INFO << "Connection canceled!";
}

void HttpConnection::closeAndRelease()
{
    // Only called with no read, write or wait pending (or after the close that ended it):
    // nothing refers to the buffers any more, and with the timers gone the object itself
    // goes as soon as the running handler returns.
    logAnswer();
    leaveLiveAnswers();
    stopWaiting();
    close();
    cancelTimers();
    m_readBuffer = QByteArray();
    m_parser = HttpRequestParser();
    m_outgoing.reset();
    m_producer.reset();
}

void HttpConnection::noteRequest()
{
    if (!m_shared->accessLog)
        return;
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = socket().remote_endpoint(error);
    if (!error)
        m_logEntry.client = QByteArray::fromStdString(peer.address().to_string());
    m_logEntry.method = m_parser.header().method().toUtf8();
    m_logEntry.target = m_parser.header().path().toUtf8();
}

void HttpConnection::noteFirstBlock(const QByteArray &block)
{
    // Every answer starts with its whole header in its first block: "HTTP/1.1 206 ...".
    const qsizetype end = block.indexOf("\r\n\r\n");
    m_headerBytes = end < 0 ? block.size() : end + 4;
    const int status = statusOf(block);
    m_shared->server.answers.count(status);
    m_logEntry.status = status;
    if ((status == 200 || status == 206) && !m_headOnly)
        joinLiveAnswers();
}

void HttpConnection::logAnswer()
{
    // Once per answer: only a connection that started one holds a producer, until it lets go
    // of everything.
    if (!m_shared->accessLog || !m_producer)
        return;
    m_logEntry.end = std::chrono::system_clock::now();
    m_logEntry.bodyBytes = std::max<qint64>(m_bytesSent - std::max<qint64>(m_headerBytes, 0), 0);
    m_logEntry.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_acceptedAt);
    m_shared->accessLog->record(std::move(m_logEntry));
}

void HttpConnection::joinLiveAnswers()
{
    AbstractHttpFile::ServedFile served = m_producer->servedFile();
    if (served.hash.is_all_zeros())
        return;
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = socket().remote_endpoint(error);
    if (error)
        return; // gone already: its end follows at once
    m_liveAnswer = std::make_unique<LiveAnswers::Answer>();
    m_liveAnswer->hash = served.hash;
    m_liveAnswer->movie = std::move(served.movie);
    m_liveAnswer->client = peer.address();
    m_liveAnswer->since = m_acceptedAt;
    m_liveAnswer->socketBytes = &m_bytesSent;
    m_liveAnswer->headerBytes = m_headerBytes;
    m_liveAnswer->socket = socket().native_handle();
    m_shared->server.liveAnswers.join(*m_liveAnswer);
}

void HttpConnection::leaveLiveAnswers()
{
    if (!m_liveAnswer)
        return;
    m_shared->server.liveAnswers.leave(*m_liveAnswer);
    m_liveAnswer.reset();
}
