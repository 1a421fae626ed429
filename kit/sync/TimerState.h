#pragma once
// What the timer engine holds and persists: the running timer, the queued
// operations the server has not accepted yet, and the whole state. The JSON
// form of TimerEngineState (encodeTimerEngineState) is read and written by
// several processes through a shared defaults suite, so its member names,
// nesting and integer numbers are a fixed format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/ServerTimerState.h"

namespace horavo {

struct RunningTimer {
    std::string taskId;
    int64_t startTime = 0;  // epoch milliseconds
    bool pending = false;   // a start or start adjustment the server has not confirmed

    friend bool operator==(const RunningTimer&, const RunningTimer&) = default;

    static constexpr auto fields = std::tuple{
        field("taskId", &RunningTimer::taskId),
        field("startTime", &RunningTimer::startTime),
        field("pending", &RunningTimer::pending),
    };
};

// One queued timer change. Ids are compared for equality only.
class TimerOp {
public:
    // Start this task's timer at `at`, ending whatever ran before.
    struct SwitchTo {
        std::string id;
        std::string taskId;
        int64_t at = 0;
        friend bool operator==(const SwitchTo&, const SwitchTo&) = default;
        static constexpr auto fields = std::tuple{
            field("id", &SwitchTo::id),
            field("taskId", &SwitchTo::taskId),
            field("at", &SwitchTo::at),
        };
    };
    // End this task's timer at `at`; with an override the span starts there.
    struct Stop {
        std::string id;
        std::string taskId;
        int64_t at = 0;
        std::optional<int64_t> startOverride = std::nullopt;
        friend bool operator==(const Stop&, const Stop&) = default;
        static constexpr auto fields = std::tuple{
            field("id", &Stop::id),
            field("taskId", &Stop::taskId),
            field("at", &Stop::at),
            optional("startOverride", &Stop::startOverride),
        };
    };
    // Move the running timer's start.
    struct AdjustStart {
        std::string id;
        std::string taskId;
        int64_t newStart = 0;
        friend bool operator==(const AdjustStart&, const AdjustStart&) = default;
        static constexpr auto fields = std::tuple{
            field("id", &AdjustStart::id),
            field("taskId", &AdjustStart::taskId),
            field("newStart", &AdjustStart::newStart),
        };
    };

    using Case = std::variant<SwitchTo, Stop, AdjustStart>;

    // An empty switch; decoding fills elements in place.
    TimerOp();
    TimerOp(SwitchTo op) : case_(std::move(op)) {}
    TimerOp(Stop op) : case_(std::move(op)) {}
    TimerOp(AdjustStart op) : case_(std::move(op)) {}

    static TimerOp switchTo(std::string id, std::string taskId, int64_t at) {
        return SwitchTo{std::move(id), std::move(taskId), at};
    }
    static TimerOp stop(std::string id, std::string taskId, int64_t at, std::optional<int64_t> startOverride) {
        return Stop{std::move(id), std::move(taskId), at, startOverride};
    }
    static TimerOp adjustStart(std::string id, std::string taskId, int64_t newStart) {
        return AdjustStart{std::move(id), std::move(taskId), newStart};
    }

    const Case& value() const { return case_; }
    const std::string& id() const;
    const std::string& taskId() const;

    const SwitchTo* asSwitchTo() const { return std::get_if<SwitchTo>(&case_); }
    const Stop* asStop() const { return std::get_if<Stop>(&case_); }
    const AdjustStart* asAdjustStart() const { return std::get_if<AdjustStart>(&case_); }

    friend bool operator==(const TimerOp&, const TimerOp&) = default;

    // One member named after the case, holding the case's fields. Decoding
    // fails unless exactly one of the three case names is present.
    static TimerOp decodeJSON(const KeyedDecoder& in);
    void encodeJSON(KeyedEncoder& out) const;

private:
    Case case_;
};

// The id of a newly queued operation: "op-" and the first eight characters of
// a new random UUID, upper-case hexadecimal.
std::string newTimerOpId();

// The id of the start adjustment that is sent at once instead of queued.
inline constexpr std::string_view DIRECT_OP_ID = "direct";

struct TimerEngineState {
    std::optional<RunningTimer> running = std::nullopt;
    std::vector<TimerOp> queue;  // oldest first; the head is sent next
    std::optional<std::string> userId = std::nullopt;
    int64_t updatedAt = 0;  // raised by every committed change
    bool legacyServer = false;

    bool hasPendingWork() const { return !queue.empty(); }

    // Takes the server's timer as the running one, confirmed (none when the
    // server runs none); false when it already was. The queue and updatedAt
    // are left to the caller.
    bool adopt(const ServerTimerState& server);
    // Stamps a change made at `now`: strictly above the old stamp even when
    // the clock stands still or went back; at the 64-bit limit it stays there.
    void stamp(int64_t now);

    // No timer, no queue, not legacy.
    static TimerEngineState empty(std::optional<std::string> userId, int64_t updatedAt) {
        return TimerEngineState{std::nullopt, {}, std::move(userId), updatedAt, false};
    }

    friend bool operator==(const TimerEngineState&, const TimerEngineState&) = default;

    static constexpr auto fields = std::tuple{
        optional("running", &TimerEngineState::running),
        field("queue", &TimerEngineState::queue),
        optional("userId", &TimerEngineState::userId),
        field("updatedAt", &TimerEngineState::updatedAt),
        field("legacyServer", &TimerEngineState::legacyServer),
    };
};

// The persisted JSON, compact, members in table order, absent optionals left
// out. Throws EncodingError (a text that is not UTF-8).
std::string encodeTimerEngineState(const TimerEngineState& state);

// None for anything that is not a whole, valid state: nothing is salvaged.
std::optional<TimerEngineState> decodeTimerEngineState(std::string_view json) noexcept;

}  // namespace horavo

template <>
struct std::hash<horavo::RunningTimer> : horavo::Hasher {};
