#pragma once
// The timer engine's state as JSON data under one key of a defaults suite,
// shared with every process that uses the same suite and key. Each load
// reads the suite afresh; no copy is kept.

#include <memory>
#include <string>

#include "kit/sync/TimerStateStore.h"
#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

// The key of the shared timer state.
inline constexpr const char* TIMER_ENGINE_STATE_KEY = "horavo.timer-engine.v1";

class DefaultsTimerStore final : public TimerStateStore {
public:
    // Keeps the suite and the key; touches neither.
    DefaultsTimerStore(std::shared_ptr<DefaultsSuite> defaults, std::string key)
        : defaults_(std::move(defaults)), key_(std::move(key)) {}

    // None when nothing is stored, the value is not data (text, a number), or
    // the data is not a whole valid state.
    std::optional<TimerEngineState> load() const override { return load(nullptr); }
    // The same, telling a failed read from no state: none then, and
    // `unreadable` (when given) gets the read's reason; it is left as it is
    // otherwise.
    std::optional<TimerEngineState> load(std::string* unreadable) const;
    // Stores the JSON as data; when the state cannot be encoded nothing is
    // written and the old value stays.
    void save(const TimerEngineState& state) override;

    // Every process with the same suite and key shares the state: changes
    // run in one write of the suite (DefaultsSuite::update; a state that
    // cannot be encoded is not written, "the timer's state cannot be
    // encoded"), and the claim
    // to send is the suite's lock named after the key.
    bool isShared() const override { return true; }
    bool update(const Change& change, std::string* problem = nullptr) override;
    std::unique_ptr<TimerSendClaim> claimSending(std::string* problem = nullptr) override;

    const std::string& key() const { return key_; }

private:
    std::shared_ptr<DefaultsSuite> defaults_;
    std::string key_;
};

}  // namespace horavo
