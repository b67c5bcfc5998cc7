/*
 * Queues shared event texts and writes them to the socket one at a time, while a read running
 * alongside notices when the client goes. The handlers hold a shared pointer to the stream, so it
 * must be owned by a shared_ptr before start and lives on while an operation is outstanding.
 * Errors, a write timeout and a full queue all end in close.
 */
#include "webapi/EventStream.h"

#include "webapi/EventHub.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

EventStream::EventStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<EventHub> hub)
    : socket(std::move(socket))
    , writeTimer(this->socket.get_executor())
    , hub(std::move(hub))
{
}

EventStream::~EventStream() = default;

void EventStream::start(std::string header, const std::shared_ptr<const std::string> &first)
{
    send(std::make_shared<const std::string>(std::move(header)));
    send(first);
    // Joined only after the header and first event are queued, so no hub event can get ahead of
    // them.
    hub->join(shared_from_this());
    readNext();
}

void EventStream::send(const std::shared_ptr<const std::string> &event)
{
    if (closed)
        return;
    // A client that does not read is let go rather than kept in memory without end.
    if (pendingBytes + event->size() > maxBuffered) {
        close();
        return;
    }
    pending.push_back(event);
    pendingBytes += event->size();
    if (!writing)
        writeNext();
}

void EventStream::writeNext()
{
    if (closed || pending.empty()) {
        writing = false;
        return;
    }
    writing = true;
    writeTimer.expires_after(writeTimeout);
    // Cancelling the timer ends the wait with an error, so only a wait that ran out closes the
    // client.
    writeTimer.async_wait([self = shared_from_this()](const boost::system::error_code &error) {
        if (!error)
            self->close();
    });
    const std::shared_ptr<const std::string> event = pending.front();
    // The handler keeps its own reference to the event: close clears pending, and the buffer must
    // outlive the write.
    boost::asio::async_write(socket, boost::asio::buffer(*event),
                             [self = shared_from_this(), event](const boost::system::error_code &error, std::size_t) {
                                 self->writeTimer.cancel();
                                 if (error) {
                                     self->close();
                                     return;
                                 }
                                 self->pendingBytes -= event->size();
                                 self->pending.pop_front();
                                 self->writeNext();
                             });
}

void EventStream::readNext()
{
    socket.async_read_some(boost::asio::buffer(ignored),
                           [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                               if (error) {
                                   self->close();
                                   return;
                               }
                               self->readNext();
                           });
}

void EventStream::close()
{
    if (closed)
        return;
    closed = true;
    hub->leave(this);
    boost::system::error_code ignoredError;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignoredError);
    socket.close(ignoredError);
    writeTimer.cancel();
    pending.clear();
    pendingBytes = 0;
}
