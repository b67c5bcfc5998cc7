/*
 * Shares a numbered list of jobs between a helper thread and the thread that calls take. An atomic
 * state per item decides who prepares it, while the mutex and condition variable guard asked and
 * stopping and wake whoever waits.
 */
#include "publish/OrderedPreparer.h"

#include <utility>

OrderedPreparer::OrderedPreparer(int count, int ahead, std::function<void(int)> prepare)
    : count(count)
    , ahead(ahead < 1 ? 1 : ahead)
    , prepare(std::move(prepare))
    , states(std::make_unique<std::atomic<int>[]>(std::size_t(count > 0 ? count : 0)))
{
    for (int item = 0; item < count; ++item)
        states[std::size_t(item)].store(Waiting, std::memory_order_relaxed);
    // Started last: run() reads every member above.
    thread = std::thread([this] { run(); });
}

OrderedPreparer::~OrderedPreparer()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool OrderedPreparer::claimAndPrepare(int item)
{
    int expected = Waiting;
    // Only one thread can change Waiting to Preparing, so the loser gets false and prepare runs
    // once, outside the lock.
    if (!states[std::size_t(item)].compare_exchange_strong(expected, Preparing, std::memory_order_acquire))
        return false;
    prepare(item);
    {
        // Storing under the mutex keeps a waiter in take from testing the state just before the
        // change and then missing the notification.
        std::lock_guard lock(mutex);
        states[std::size_t(item)].store(Prepared, std::memory_order_release);
    }
    changed.notify_all();
    return true;
}

void OrderedPreparer::take(int item)
{
    if (item < 0 || item >= count)
        return;
    {
        std::lock_guard lock(mutex);
        if (item > asked) {
            asked = item;
            changed.notify_all();
        }
    }
    if (states[std::size_t(item)].load(std::memory_order_acquire) == Prepared || claimAndPrepare(item))
        return;
    // The other thread is preparing it right now.
    std::unique_lock lock(mutex);
    changed.wait(lock, [this, item] { return states[std::size_t(item)].load(std::memory_order_acquire) == Prepared; });
}

void OrderedPreparer::run()
{
    for (int item = 0; item < count; ++item) {
        {
            std::unique_lock lock(mutex);
            // With ahead 2 and asked 0, items 0 and 1 pass; item 2 waits until take(1) makes the
            // limit 3.
            changed.wait(lock, [this, item] { return stopping || item < asked + ahead; });
            if (stopping)
                return;
        }
        claimAndPrepare(item);
    }
}
