#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

class EventHub;

// One client of the events stream, on its own socket once the request has passed: the
// answer's header, then every event of the hub as it comes, until the client goes, a write
// takes longer than writeTimeout, or more than maxBuffered bytes wait for a client that does
// not read. What the client sends meanwhile is read and ignored. The listener's thread only.
class EventStream : public std::enable_shared_from_this<EventStream>
{
public:
    static constexpr std::size_t maxBuffered = 1 << 20;
    static constexpr std::chrono::seconds writeTimeout{30};

    EventStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<EventHub> hub);
    ~EventStream();

    // Sends header (the answer's status line and fields) and the first event, then joins the
    // hub; a full hub is answered by the caller before this.
    void start(std::string header, const std::shared_ptr<const std::string> &first);
    void send(const std::shared_ptr<const std::string> &event);
    void close();

private:
    void writeNext();
    void readNext();

    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer writeTimer;
    std::shared_ptr<EventHub> hub;
    std::deque<std::shared_ptr<const std::string>> pending;
    std::size_t pendingBytes = 0;
    bool writing = false;
    bool closed = false;
    std::array<char, 512> ignored{};
};
