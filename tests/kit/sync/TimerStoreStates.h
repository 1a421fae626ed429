#pragma once
// The states the timer-store writer helper saves: queues of 0 to 40
// operations, so a torn or mixed write could not pass for one of them.

#include <string>

#include "kit/sync/TimerState.h"

namespace horavo::test {

inline constexpr int TIMER_STORE_STATE_COUNT = 11;

inline TimerEngineState timerStoreState(int round) {
    const int i = round % TIMER_STORE_STATE_COUNT;
    auto state = TimerEngineState::empty("user-" + std::to_string(i), 1700000000000 + i);
    if (i % 2) state.running = RunningTimer{"task-" + std::to_string(i), 1700000000000 - i, i % 3 == 0};
    for (int k = 0; k < i * 4; ++k) {
        const std::string id = "op-" + std::to_string(i) + "-" + std::to_string(k);
        if (k % 3 == 0) state.queue.push_back(TimerOp::switchTo(id, "task-" + std::to_string(k), k));
        else if (k % 3 == 1) state.queue.push_back(TimerOp::stop(id, "task-" + std::to_string(k), k, k % 2 ? std::optional<int64_t>(k - 1) : std::nullopt));
        else state.queue.push_back(TimerOp::adjustStart(id, "task-" + std::to_string(k), -k));
    }
    state.legacyServer = i % 4 == 0;
    return state;
}

}  // namespace horavo::test
