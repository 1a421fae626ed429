#pragma once
// A serial work queue: blocks run one at a time, in the order they were
// queued, never two at once. Delayed blocks are cancellable work items; a
// cancelled item never runs, even when its deadline passed while the queue
// was busy with something else.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

}  // namespace horavo
