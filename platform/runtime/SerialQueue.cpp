#include "platform/runtime/SerialQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

namespace horavo {

void WorkItem::cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::function<void()> canceller;
    {
        std::lock_guard lock(mutex_);
        canceller = std::move(canceller_);
        canceller_ = nullptr;
    }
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
        delay = std::clamp(delay, std::chrono::nanoseconds(0), limit);
        auto timer = std::make_shared<asio::steady_timer>(strand_, std::chrono::duration_cast<Clock::duration>(delay));
        // The timer is touched only on the strand; the item holds it weakly.
        item->setCanceller([weak = std::weak_ptr<asio::steady_timer>(timer), strand = strand_] {
            asio::post(strand, [weak] {
                if (auto timer = weak.lock()) timer->cancel();
            });
        });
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

void ManualSerialQueue::async(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(block));
}

void ManualSerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) {
    if (!item) return;
    std::lock_guard lock(mutex_);
    const auto limit = std::chrono::nanoseconds::max() - now_;
    delay = std::clamp(delay, std::chrono::nanoseconds(0), limit);
    delayed_.push_back({now_ + delay, order_++, std::move(item)});
}

std::chrono::nanoseconds ManualSerialQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::optional<std::function<void()>> ManualSerialQueue::takeNext(std::chrono::nanoseconds limit, bool moveClock) {
    std::lock_guard lock(mutex_);
    if (!ready_.empty()) {
        auto block = std::move(ready_.front());
        ready_.pop_front();
        return block;
    }
    std::erase_if(delayed_, [](const Delayed& d) { return d.item->isCancelled(); });
    auto next = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
    });
    if (next == delayed_.end() || next->deadline > limit) return std::nullopt;
    if (moveClock) now_ = std::max(now_, next->deadline);
    auto item = std::move(next->item);
    delayed_.erase(next);
    // Checked again when it runs: an earlier block may cancel it first.
    return [item] { item->perform(); };
}

std::size_t ManualSerialQueue::runUntilIdle() {
    std::size_t ran = 0;
    while (auto block = takeNext(now(), false)) {
        if (*block) (*block)();
        ++ran;
    }
    return ran;
}

std::size_t ManualSerialQueue::advance(std::chrono::nanoseconds delta) {
    std::chrono::nanoseconds target;
    {
        std::lock_guard lock(mutex_);
        delta = std::clamp(delta, std::chrono::nanoseconds(0), std::chrono::nanoseconds::max() - now_);
        target = now_ + delta;
    }
    std::size_t ran = 0;
    while (auto block = takeNext(target, true)) {
        if (*block) (*block)();
        ++ran;
    }
    std::lock_guard lock(mutex_);
    now_ = target;
    return ran;
}

std::vector<std::chrono::nanoseconds> ManualSerialQueue::pendingDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> out;
    for (const auto& d : delayed_) {
        if (!d.item->isCancelled()) out.push_back(d.deadline - now_);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace horavo
