// One process saves timer states while another loads them through its own
// DefaultsTimerStore over the same suite file: every load is one of the saved
// states, whole. The two meet at a gate once a round, and each makes a fixed
// number of steps in it, so the test does not depend on the machine's speed.

#include <gtest/gtest.h>

#include <set>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerStoreStates.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(TimerStoreProcesses, EveryLoadIsOneOfTheSavedStates) {
    constexpr int ROUNDS = 20;
    constexpr int SAVES = 20;  // of the writer in a round
    constexpr int LOADS = 20;  // of this process in a round, made while the writer saves
    test::ScratchDirectory dir;
    const auto file = dir.path() / "group.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    DefaultsTimerStore store(suite, TIMER_ENGINE_STATE_KEY);

    test::ProcessGate gate(dir.path() / "gate");
    test::ChildProcess child({TIMER_STORE_WRITER_HELPER, file.string(), std::to_string(ROUNDS), std::to_string(SAVES),
                              gate.path().string()});
    int foreign = 0;
    std::set<int64_t> seen;  // by stamp, unique per state
    for (int r = 0; r < ROUNDS; ++r) {
        gate.open();
        for (int i = 0; i < LOADS; ++i) {
            const auto state = store.load();
            if (!state && r == 0) continue;  // nothing saved yet
            if (!state || state->updatedAt < 1700000000000 ||
                *state != test::timerStoreState(static_cast<int>(state->updatedAt - 1700000000000))) {
                ++foreign;
                continue;
            }
            seen.insert(state->updatedAt);
        }
        ASSERT_EQ(child.readLine(), "saved " + std::to_string(r));
        // The writer's last save is what a load sees now.
        ASSERT_EQ(store.load(), test::timerStoreState(r * SAVES + SAVES - 1)) << "round " << r;
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(foreign, 0) << "of " << ROUNDS * LOADS << " loads";
    RecordProperty("distinctStatesSeen", static_cast<int>(seen.size()));
}

}  // namespace
}  // namespace horavo
