#pragma once
// A clock that stands still until the test moves it. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/runtime/Clock.h"

namespace horavo::test {

class ManualClock {
public:
    explicit ManualClock(std::int64_t startMs = 0) : now_(std::make_shared<std::atomic<std::int64_t>>(startMs)) {}

    std::int64_t now() const { return now_->load(); }
    void set(std::int64_t ms) { now_->store(ms); }
    void advance(std::int64_t ms) { now_->fetch_add(ms); }

    // A Clock reading this one; it stays valid after the ManualClock goes.
    Clock clock() const {
        return [now = now_] { return now->load(); };
    }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now_;
};

}  // namespace horavo::test
