/*
 * Passes each published text to the clients that are still alive, holding them by weak pointers so
 * that the list does not own them. Every change of the list also refreshes the atomic count, the
 * one figure other threads may read.
 */
#include "webapi/EventHub.h"

#include "webapi/EventStream.h"

#include <algorithm>

bool EventHub::hasRoom()
{
    // Expired clients go first, so they take no place: of 32 entries with one expired, 31 remain
    // and another client may join.
    std::erase_if(streams, [](const std::weak_ptr<EventStream> &stream) { return stream.expired(); });
    joined.store(int(streams.size()), std::memory_order_relaxed);
    return int(streams.size()) < maxClients;
}

bool EventHub::join(const std::shared_ptr<EventStream> &client)
{
    if (!hasRoom())
        return false;
    streams.push_back(client);
    joined.store(int(streams.size()), std::memory_order_relaxed);
    return true;
}

void EventHub::leave(const EventStream *client)
{
    std::erase_if(streams, [client](const std::weak_ptr<EventStream> &stream) {
        const std::shared_ptr<EventStream> held = stream.lock();
        return !held || held.get() == client;
    });
    joined.store(int(streams.size()), std::memory_order_relaxed);
}

void EventHub::publish(const std::shared_ptr<const std::string> &event)
{
    // A client that is dropped while it is handed the event leaves the list: go over a copy.
    const std::vector<std::weak_ptr<EventStream>> now = streams;
    for (const std::weak_ptr<EventStream> &stream : now) {
        if (const std::shared_ptr<EventStream> client = stream.lock())
            client->send(event);
    }
}

void EventHub::closeAll()
{
    // Closing a client makes it call leave, which erases from streams, hence the copy here too.
    const std::vector<std::weak_ptr<EventStream>> now = streams;
    for (const std::weak_ptr<EventStream> &stream : now) {
        if (const std::shared_ptr<EventStream> client = stream.lock())
            client->close();
    }
}
