// The store reuses its text between saves: every save stores exactly the
// state it was given, after a larger one and after one that failed.

#include <gtest/gtest.h>

#include <string>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TimerEngineState withQueue(int count) {
    auto state = TimerEngineState::empty("user-1", 1700000000000);
    for (int i = 0; i < count; ++i) {
        state.queue.push_back(TimerOp::switchTo("op-" + std::to_string(i), "task-" + std::to_string(i), 1700000000000 + i));
    }
    return state;
}

TEST(DefaultsTimerStoreReuse, EachSaveStoresExactlyItsState) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    ASSERT_TRUE(suite);
    DefaultsTimerStore store(suite, TIMER_ENGINE_STATE_KEY);
    auto failing = withQueue(300);
    failing.running = RunningTimer{"\xff", 1700000000000, true};  // not UTF-8: encoding stops part-way
    for (const auto& state : {withQueue(500), withQueue(2), withQueue(0), failing, withQueue(1)}) {
        store.save(state);
        const auto expected = encodeTimerEngineState(state == failing ? withQueue(0) : state);
        const auto stored = suite->data(TIMER_ENGINE_STATE_KEY);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(std::string(stored->begin(), stored->end()), expected);
    }
}

}  // namespace
}  // namespace horavo
