#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

// The failed attempts of client addresses, and the addresses banned for them: the
// maxFailures-th failure within the window bans the address for banTime. The book is bounded:
// past maxAddresses the entries that neither ban nor count a recent failure go first, then
// those that only count failures; a new address is not recorded while every entry is a
// ban. One thread only.
class AddressBans
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int maxFailures = 5;
    static constexpr Clock::duration window = std::chrono::minutes(10);
    static constexpr Clock::duration banTime = std::chrono::hours(1);
    static constexpr std::size_t maxAddresses = 4096;

    // How long the address stays banned from now; zero when it is not banned.
    Clock::duration bannedFor(const std::string &address, Clock::time_point now) const;
    // Counts a failure of the address at now; true when this failure bans it.
    bool fail(const std::string &address, Clock::time_point now);

private:
    struct Record
    {
        std::deque<Clock::time_point> failures; // within the window, oldest first
        Clock::time_point bannedUntil{};
    };
    void makeRoom(Clock::time_point now);

    std::unordered_map<std::string, Record> records;
};
