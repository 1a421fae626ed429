/*
 * Runs blocks one at a time on an Asio strand, and delayed ones as cancellable items started by a
 * timer on that strand. An item and its timer meet through the canceller, a callback that
 * setCanceller() stores and that either cancel() or perform() takes out under the mutex, so it
 * runs at most once.
 */
#include "platform/runtime/SerialQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

namespace horavo {

void WorkItem::cancel() {
    // Raised before the lock: setCanceller() tests the flag under the same mutex, so a canceller
    // arriving now is either stored in time to be taken below or run by setCanceller() itself.
    cancelled_.store(true, std::memory_order_release);
    std::function<void()> canceller;
    {
        std::lock_guard lock(mutex_);
        canceller = std::move(canceller_);
        canceller_ = nullptr;
    }
    // Called with the mutex released, so a canceller may use the item again without deadlock.
    if (canceller) canceller();
}

void WorkItem::perform() {
    std::function<void()> canceller;
    {
        std::lock_guard lock(mutex_);
        canceller = std::move(canceller_);
        canceller_ = nullptr;
    }
    if (!isCancelled() && block_) block_();
}

void WorkItem::setCanceller(std::function<void()> canceller) {
    {
        std::lock_guard lock(mutex_);
        if (!isCancelled()) {
            canceller_ = std::move(canceller);
            return;
        }
    }
    if (canceller) canceller();
}

namespace {

namespace asio = boost::asio;

class StrandQueue final : public SerialQueue {
public:
    StrandQueue(asio::io_context& io, std::string label) : strand_(asio::make_strand(io)), label_(std::move(label)) {}

    void async(std::function<void()> block) override {
        if (block) asio::post(strand_, std::move(block));
    }

    void asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) override {
        if (!item) return;
        using Clock = asio::steady_timer::clock_type;
        // Far-off deadlines stay far off instead of overflowing the clock.
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 365 * 100));
        // A delay of -5 ns becomes 0.
        delay = std::clamp(delay, std::chrono::nanoseconds(0), limit);
        auto timer = std::make_shared<asio::steady_timer>(strand_, std::chrono::duration_cast<Clock::duration>(delay));
        // The timer is touched only on the strand; the item holds it weakly.
        item->setCanceller([weak = std::weak_ptr<asio::steady_timer>(timer), strand = strand_] {
            asio::post(strand, [weak] {
                if (auto timer = weak.lock()) timer->cancel();
            });
        });
        // The handler owns timer and item until the wait completes; a strong timer pointer in the
        // canceller would close a cycle.
        timer->async_wait([timer, item = std::move(item)](boost::system::error_code ec) {
            if (ec) return;
            item->perform();  // checks the cancel flag: the timer may have fired before cancel()
        });
    }

private:
    asio::strand<asio::io_context::executor_type> strand_;
    std::string label_;
};

}  // namespace

std::shared_ptr<SerialQueue> makeStrandQueue(boost::asio::io_context& io, std::string label) {
    return std::make_shared<StrandQueue>(io, std::move(label));
}

}  // namespace horavo
