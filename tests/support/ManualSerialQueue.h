#pragma once
// A serial queue on virtual time: nothing runs until the test says so, and
// the clock moves only when the test advances it. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runtime/SerialQueue.h"

namespace horavo::test {

class ManualSerialQueue final : public SerialQueue {
public:
    void async(std::function<void()> block) override;
    void asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) override;
    using SerialQueue::asyncAfter;

    // Virtual time since the queue was made.
    std::chrono::nanoseconds now() const;

    // Runs queued blocks and the delayed items due by now, including work that
    // they queue, until none is left. Returns how many ran.
    std::size_t runUntilIdle();

    // Moves the clock forward, running each delayed item at its own deadline
    // (earlier deadlines first, equal ones in the order they were queued) with
    // the work it queues before the clock moves on.
    std::size_t advance(std::chrono::nanoseconds delta);

    // The delays from now of the delayed items that are neither cancelled nor
    // run, earliest first.
    std::vector<std::chrono::nanoseconds> pendingDelays() const;

private:
    struct Delayed {
        std::chrono::nanoseconds deadline;
        std::uint64_t order;
        std::shared_ptr<WorkItem> item;
    };
    // Takes the next block due at or before `limit`, if any.
    std::optional<std::function<void()>> takeNext(std::chrono::nanoseconds limit, bool moveClock);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    std::vector<Delayed> delayed_;
    std::chrono::nanoseconds now_{0};
    std::uint64_t order_ = 0;
};

}  // namespace horavo::test
