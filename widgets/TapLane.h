#pragma once
// The order of one window's taps. Each tap takes a turn as it is made, on
// the thread the taps are made on; its local part (the account check, the
// change, the snapshot writes) waits until every tap made before it has let
// its turn go, so the taps of a window take effect in the order they were
// made, whatever their threads and the locks they meet. A tap lets its turn
// go before it sends, so a slow server holds no later tap.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace horavo {

class TapLane {
    struct State {
        std::mutex mutex;
        std::condition_variable freed;
        std::uint64_t next = 0;
        std::set<std::uint64_t> taken;  // turns not let go yet
    };

public:
    class Turn {
    public:
        Turn(std::shared_ptr<State> state, std::uint64_t number) : state_(std::move(state)), number_(number) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }

        // Blocks until every turn taken before this one has been let go.
        void wait() {
            std::unique_lock guard(state_->mutex);
            state_->freed.wait(guard, [&] {
                return state_->taken.empty() || *state_->taken.begin() >= number_;
            });
        }
        // Lets the turn go; again does nothing.
        void release() {
            {
                std::lock_guard guard(state_->mutex);
                if (state_->taken.erase(number_) == 0) return;
            }
            state_->freed.notify_all();
        }

    private:
        std::shared_ptr<State> state_;
        std::uint64_t number_;
    };

    // A turn behind every turn taken before it.
    std::shared_ptr<Turn> take() {
        std::lock_guard guard(state_->mutex);
        const std::uint64_t number = state_->next++;
        state_->taken.insert(number);
        return std::make_shared<Turn>(state_, number);
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace horavo
