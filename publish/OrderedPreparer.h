#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs prepare(0), prepare(1) ... prepare(count - 1) on a thread of its own, in order and at
// most `ahead` items beyond the item the taking thread asked for last, so that the prepared
// results waiting to be taken stay few. The taking thread asks for the items in order; an
// item the other thread has not begun yet is prepared by the taking thread itself, so a
// starved helper thread never holds it up. Each item is prepared exactly once, and what
// prepare(i) wrote is visible to the taking thread when take(i) returns.
class OrderedPreparer
{
public:
    OrderedPreparer(int count, int ahead, std::function<void(int)> prepare);
    OrderedPreparer(const OrderedPreparer &) = delete;
    OrderedPreparer &operator=(const OrderedPreparer &) = delete;
    // Stops after the item being prepared and waits for the thread.
    ~OrderedPreparer();

    // Returns once item is prepared; items are to be taken in increasing order.
    void take(int item);

private:
    enum State : int { Waiting, Preparing, Prepared };

    void run();
    // True when this thread claimed the item and prepared it.
    bool claimAndPrepare(int item);

    const int count;
    const int ahead;
    const std::function<void(int)> prepare;
    std::unique_ptr<std::atomic<int>[]> states;
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool stopping = false;
    std::thread thread;
};
