/*
 * Maps each status to a slot of a fixed atomic array and back, so counting needs no lock.
 */
#include "httpserver/HttpAnswerCounts.h"

void HttpAnswerCounts::count(int status)
{
    // Status 206 goes to slot 107, which all() turns back into 206.
    const std::size_t index = status >= First && status <= Last ? std::size_t(status - First + 1) : 0;
    counts[index].fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::pair<int, quint64>> HttpAnswerCounts::all() const
{
    std::vector<std::pair<int, quint64>> result;
    for (std::size_t index = 0; index < counts.size(); ++index) {
        const quint64 value = counts[index].load(std::memory_order_relaxed);
        if (value > 0)
            result.emplace_back(index == 0 ? 0 : int(index) + First - 1, value);
    }
    return result;
}
