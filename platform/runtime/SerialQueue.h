#pragma once
// A serial work queue: blocks run one at a time, in the order they were
// queued, never two at once. Delayed blocks are cancellable work items; a
// cancelled item never runs, even when its deadline passed while the queue
// was busy with something else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace horavo {

class WorkItem {
public:
    explicit WorkItem(std::function<void()> block) : block_(std::move(block)) {}
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    // Safe from any thread; effective for as long as the block has not started.
    void cancel();
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Runs the block unless the item was cancelled. Queues call it on themselves.
    void perform();

    // How a queue stops its pending timer when the item is cancelled.
    void setCanceller(std::function<void()> canceller);

private:
    std::atomic<bool> cancelled_{false};
    std::function<void()> block_;
    std::mutex mutex_;
    std::function<void()> canceller_;
};

class SerialQueue {
public:
    virtual ~SerialQueue() = default;

    // Queues the block behind everything queued before it. Safe from any thread.
    virtual void async(std::function<void()> block) = 0;

    // Performs the item on the queue once the delay has passed (negative
    // delays count as none). Safe from any thread.
    virtual void asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) = 0;

    std::shared_ptr<WorkItem> asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) {
        auto item = std::make_shared<WorkItem>(std::move(block));
        asyncAfter(delay, item);
        return item;
    }
};

// The queue on a strand of the io_context, with steady-clock timers. The
// io_context must outlive the work queued here.
std::shared_ptr<SerialQueue> makeStrandQueue(boost::asio::io_context& io, std::string label);

// A queue on virtual time for tests: nothing runs until the test says so, and
// the clock moves only when the test advances it.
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

}  // namespace horavo
