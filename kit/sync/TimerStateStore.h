#pragma once
// Synchronous persistence of the timer engine's state. Neither operation
// reports failure: a store that cannot read answers none, one that cannot
// write keeps what it had.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "kit/sync/TimerState.h"

namespace horavo {

// A change of the timer state that a shared store could not take (held by
// another writer past its limit, a full disk, an I/O error): nothing of it
// was made. what() is the store's reason.
class TimerStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The right to send the shared queue, held by one engine at a time; given
// up when the object goes (or its process dies).
class TimerSendClaim {
public:
    virtual ~TimerSendClaim() = default;
};

class TimerStateStore {
public:
    virtual ~TimerStateStore() = default;
    // None when nothing usable is stored.
    virtual std::optional<TimerEngineState> load() const = 0;
    // Replaces what is stored.
    virtual void save(const TimerEngineState& state) = 0;

    // Whether other engines (of other processes) change the stored state
    // too. The engine then makes each change on the state as stored at that
    // moment (update) and sends the queue only under a claim (claimSending).
    virtual bool isShared() const { return false; }

    // Gets the stored state (none when nothing usable is stored), which
    // `change` may replace; when `change` answers true the result is stored,
    // with no other writer between the read and the write. False when that
    // write failed. `change` is not called at all when the stored state could
    // not be read (another writer held the store past its limit, an I/O
    // error, out of memory): callers tell a failed read from a failed write
    // that way. When it answers false, `problem` (when given) says why. This
    // default is not atomic: only for stores no one shares.
    using Change = std::function<bool(std::optional<TimerEngineState>& stored)>;
    virtual bool update(const Change& change, std::string* problem = nullptr) {
        (void)problem;
        auto stored = load();
        if (change(stored) && stored) save(*stored);
        return true;
    }
    // None while another engine holds the claim, or when it cannot be taken;
    // only in the second case is `problem`, when given, set to the reason.
    // This default always grants it.
    virtual std::unique_ptr<TimerSendClaim> claimSending(std::string* problem = nullptr) {
        (void)problem;
        return std::make_unique<TimerSendClaim>();
    }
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
