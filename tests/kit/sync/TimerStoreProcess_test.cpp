// One process saves timer states while another loads them through its own
// DefaultsTimerStore over the same suite file: every load is one of the saved
// states, whole.

#include <gtest/gtest.h>

#include <set>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerStoreStates.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(TimerStoreProcesses, EveryLoadIsOneOfTheSavedStates) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "group.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    DefaultsTimerStore store(suite, TIMER_ENGINE_STATE_KEY);

    test::ChildProcess child({TIMER_STORE_WRITER_HELPER, file.string(), "400"});
    ASSERT_EQ(child.readLine(), "ready");
    int loads = 0;
    int foreign = 0;
    std::set<int64_t> seen;  // by stamp, unique per state
    while (!child.exited()) {
        const auto state = store.load();
        ++loads;
        if (!state || state->updatedAt < 1700000000000 ||
            *state != test::timerStoreState(static_cast<int>(state->updatedAt - 1700000000000))) {
            ++foreign;
            continue;
        }
        seen.insert(state->updatedAt);
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readLine(), "done");
    EXPECT_EQ(foreign, 0) << "of " << loads << " loads";
    EXPECT_EQ(store.load(), test::timerStoreState(399));
    RecordProperty("distinctStatesSeen", static_cast<int>(seen.size()));
}

}  // namespace
}  // namespace horavo
