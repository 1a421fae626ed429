#pragma once
// Synchronous persistence of the timer engine's state. Neither operation
// reports failure: a store that cannot read answers none, one that cannot
// write keeps what it had.

#include <mutex>
#include <optional>

#include "kit/sync/TimerState.h"

namespace horavo {

class TimerStateStore {
public:
    virtual ~TimerStateStore() = default;
    // None when nothing usable is stored.
    virtual std::optional<TimerEngineState> load() const = 0;
    // Replaces what is stored.
    virtual void save(const TimerEngineState& state) = 0;
};

// One state held in memory behind a lock; nothing outlives the store.
class InMemoryTimerStore final : public TimerStateStore {
public:
    explicit InMemoryTimerStore(std::optional<TimerEngineState> value = std::nullopt) : value_(std::move(value)) {}

    std::optional<TimerEngineState> load() const override {
        std::lock_guard guard(lock_);
        return value_;
    }
    void save(const TimerEngineState& state) override {
        std::lock_guard guard(lock_);
        value_ = state;
    }

private:
    mutable std::mutex lock_;
    std::optional<TimerEngineState> value_;
};

}  // namespace horavo
