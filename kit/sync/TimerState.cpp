/*
 * Changes the timer state and converts it and its queued operations to and from JSON. An operation
 * is a variant of three cases, written as one member named after its case, and reading requires
 * exactly one such member. The sync loop calls adopt inside its edits and uses the result to tell
 * whether anything changed.
 */
#include "kit/sync/TimerState.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>

#include "kit/model/Saturating.h"

namespace horavo {

TimerOp::TimerOp() : case_(SwitchTo{}) {}

bool TimerEngineState::adopt(const ServerTimerState& server) {
    std::optional<RunningTimer> target;
    if (server.running && server.taskId && server.startTime) {
        // A reply lacking the task or the start time counts as no running timer.
        target = RunningTimer{*server.taskId, *server.startTime, false};
    }
    if (!target && !running) return false;
    // A pending timer with the same task and start still counts as a change, because replacing it
    // clears the flag.
    if (target && running && target->taskId == running->taskId && target->startTime == running->startTime &&
        !running->pending) {
        return false;
    }
    running = std::move(target);
    return true;
}

// Strictly increases even if the clock steps back: with updatedAt 100, now 90 gives 101 and now
// 250 gives 250.
void TimerEngineState::stamp(int64_t now) { updatedAt = std::max(now, saturatingAdd(updatedAt, 1)); }

const std::string& TimerOp::id() const {
    return std::visit([](const auto& op) -> const std::string& { return op.id; }, case_);
}

const std::string& TimerOp::taskId() const {
    return std::visit([](const auto& op) -> const std::string& { return op.taskId; }, case_);
}

TimerOp TimerOp::decodeJSON(const KeyedDecoder& in) {
    // Members that are not case names do not count; a null case member does.
    const bool isSwitch = in.contains("switchTo");
    const bool isStop = in.contains("stop");
    const bool isAdjust = in.contains("adjustStart");
    if (int(isSwitch) + int(isStop) + int(isAdjust) != 1) {
        throw DecodingError("Invalid number of keys found, expected one.");
    }
    if (isSwitch) return in.decode<SwitchTo>("switchTo");
    if (isStop) return in.decode<Stop>("stop");
    return in.decode<AdjustStart>("adjustStart");
}

void TimerOp::encodeJSON(KeyedEncoder& out) const {
    std::visit(
        [&out](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, SwitchTo>) out.encode("switchTo", op);
            else if constexpr (std::is_same_v<Op, Stop>) out.encode("stop", op);
            else out.encode("adjustStart", op);
        },
        case_);
}

std::string newTimerOpId() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of UUID text plus the terminating null.
    std::array<char, 37> text{};
    uuid_unparse_upper(uuid, text.data());
    return "op-" + std::string(text.data(), 8);
}

std::string encodeTimerEngineState(const TimerEngineState& state) { return JSONEncoder{}.encode(state); }

// Any exception, including the DecodingError of a malformed operation, becomes nullopt, so one bad
// queue entry rejects the whole state.
std::optional<TimerEngineState> decodeTimerEngineState(std::string_view json) noexcept {
    try {
        return JSONDecoder{}.decode<TimerEngineState>(json);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace horavo
