/*
 * Holds work in two places under one mutex: blocks in arrival order, and delayed items with a
 * deadline in virtual time. takeNext picks one piece of work and lets go of the mutex before its
 * caller runs it, so running work may itself queue more. runUntilIdle and advance both loop over
 * takeNext, but only advance lets it move the clock.
 */
#include "tests/support/ManualSerialQueue.h"

#include <algorithm>

namespace horavo::test {

void ManualSerialQueue::async(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(block));
}

void ManualSerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) {
    if (!item) return;
    std::lock_guard lock(mutex_);
    // Keeps now_ + delay from overflowing; a negative delay counts as due now.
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
    // Ready blocks go before any delayed item, even one that is overdue.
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
    // An overdue item has a deadline behind the clock, which must not go back.
    if (moveClock) now_ = std::max(now_, next->deadline);
    auto item = std::move(next->item);
    delayed_.erase(next);
    // Checked again when it runs: an earlier block may cancel it first.
    return [item] { item->perform(); };
}

std::size_t ManualSerialQueue::runUntilIdle() {
    std::size_t ran = 0;
    while (auto block = takeNext(now(), false)) {
        // An empty function is counted but not called.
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
    // Covers the stretch after the last item: advancing 10 ms with an item due at 4 ms runs it at
    // 4, then ends at 10.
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

}  // namespace horavo::test
