/*
 * Keeps a short queue of failure times per address and turns a full one into a timed ban. The
 * caller supplies the time to both public calls, and old entries are swept out only when a new
 * address finds the book full.
 */
#include "webapi/AddressBans.h"

AddressBans::Clock::duration AddressBans::bannedFor(const std::string &address, Clock::time_point now) const
{
    const auto found = records.find(address);
    if (found == records.end() || found->second.bannedUntil <= now)
        return Clock::duration::zero();
    return found->second.bannedUntil - now;
}

bool AddressBans::fail(const std::string &address, Clock::time_point now)
{
    // An address already in the book adds no entry, so it needs no sweep.
    if (records.size() >= maxAddresses && records.find(address) == records.end()) {
        makeRoom(now);
        if (records.size() >= maxAddresses)
            return false;
    }
    Record &record = records[address];
    while (!record.failures.empty() && now - record.failures.front() >= window)
        record.failures.pop_front();
    record.failures.push_back(now);
    if (int(record.failures.size()) < maxFailures)
        return false;
    // Counting starts afresh after the ban: another five failures are needed for the next.
    record.failures.clear();
    record.bannedUntil = now + banTime;
    return true;
}

void AddressBans::makeRoom(Clock::time_point now)
{
    const auto banned = [now](const Record &record) { return record.bannedUntil > now; };
    const auto recent = [now](const Record &record) {
        return !record.failures.empty() && now - record.failures.back() < window;
    };
    std::erase_if(records, [&](const auto &entry) { return !banned(entry.second) && !recent(entry.second); });
    if (records.size() >= maxAddresses)
        std::erase_if(records, [&](const auto &entry) { return !banned(entry.second); });
}
