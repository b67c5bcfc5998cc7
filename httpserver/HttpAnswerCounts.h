#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

// How many answers the server has begun, by status code. Counted on the server thread, read
// on any: each count is a relaxed atomic, so a reader sees every count as it was at some
// moment, not all of them at one moment.
class HttpAnswerCounts
{
public:
    // status 100 to 599; any other number counts as 0 ("no status line").
    void count(int status);
    // The statuses that have answers, in ascending order, with their counts; status 0 comes
    // first when it has any.
    std::vector<std::pair<int, quint64>> all() const;

private:
    static constexpr int First = 100;
    static constexpr int Last = 599;
    // Index 0 holds the answers without a valid status.
    std::array<std::atomic<quint64>, Last - First + 2> counts{};
};
