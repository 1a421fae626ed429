#pragma once
// A sleeper whose sleeps end only when the test releases them. It records
// every requested duration in nanoseconds, in order. A cancelled sleep fails
// as a real one does and leaves the pending list.

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/runtime/Sleeper.h"
#include "platform/runtime/Wake.h"

namespace horavo::test {

class RecordingSleeper {
public:
    RecordingSleeper() : state_(std::make_shared<State>()) {}

    // A Sleeper over this recorder; it stays valid after the recorder goes.
    Sleeper sleeper() const {
        return [state = state_](std::uint64_t nanoseconds) { return sleep(state, nanoseconds); };
    }

    // Every requested duration so far, in nanoseconds.
    std::vector<std::uint64_t> requested() const {
        std::lock_guard guard(state_->lock);
        return state_->requested;
    }

    // Sleeps waiting for a release.
    std::size_t pending() const {
        std::lock_guard guard(state_->lock);
        return state_->pending.size();
    }

    // Ends the oldest pending sleep normally; false when none waits.
    bool releaseNext() { return finish(0, false); }
    // Ends the pending sleep at `index` (0 the oldest) normally.
    bool release(std::size_t index) { return finish(index, false); }
    // Ends the oldest pending sleep with a failure (std::runtime_error).
    bool failNext() { return finish(0, true); }
    void releaseAll() {
        while (releaseNext()) {
        }
    }

private:
    struct Entry {
        std::shared_ptr<Wake> wake;
        bool fail = false;
    };
    struct State {
        std::mutex lock;
        std::vector<std::uint64_t> requested;
        std::deque<std::shared_ptr<Entry>> pending;
    };

    bool finish(std::size_t index, bool fail) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard guard(state_->lock);
            if (index >= state_->pending.size()) return false;
            const auto at = state_->pending.begin() + static_cast<std::ptrdiff_t>(index);
            entry = *at;
            state_->pending.erase(at);
        }
        entry->fail = fail;
        entry->wake->resume();
        return true;
    }

    static boost::asio::awaitable<void> sleep(std::shared_ptr<State> state, std::uint64_t nanoseconds) {
        auto entry = std::make_shared<Entry>();
        entry->wake = Wake::create(co_await boost::asio::this_coro::executor);
        {
            std::lock_guard guard(state->lock);
            state->requested.push_back(nanoseconds);
            state->pending.push_back(entry);
        }
        bool cancelled = false;
        try {
            co_await entry->wake->wait();
        } catch (const boost::system::system_error&) {
            cancelled = true;
        }
        if (cancelled) {
            std::lock_guard guard(state->lock);
            std::erase(state->pending, entry);
            throw boost::system::system_error(boost::asio::error::operation_aborted, "sleep cancelled");
        }
        if (entry->fail) throw std::runtime_error("sleep failed");
    }

    std::shared_ptr<State> state_;
};

}  // namespace horavo::test
