#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class EventStream;

// The clients of the events stream and what they all get: each event is one shared text,
// sent to every client joined at the moment. At most maxClients are joined. The listener's
// thread only, but clients() may be read on any.
class EventHub
{
public:
    static constexpr int maxClients = 32;

    // Whether another client may join.
    bool hasRoom();
    // False when maxClients are joined already.
    bool join(const std::shared_ptr<EventStream> &client);
    void leave(const EventStream *client);
    // Hands the event ("event: ...\nid: ...\ndata: ...\n\n") to every client.
    void publish(const std::shared_ptr<const std::string> &event);
    // Closes every client.
    void closeAll();

    int clients() const { return joined.load(std::memory_order_relaxed); }

private:
    std::vector<std::weak_ptr<EventStream>> streams;
    std::atomic<int> joined{0};
};
