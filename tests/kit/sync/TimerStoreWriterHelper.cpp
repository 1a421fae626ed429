// The second process of the cross-process store test: saves the known states
// through a DefaultsTimerStore, a round at a time, while the test loads.
//   timer_store_writer_helper <database file> <rounds> <saves> <gate>
// <gate> is a test::ProcessGate, opened one round at a time. Round r saves
// the states r * <saves> to (r + 1) * <saves> - 1, then prints "saved <r>".
// It ends early when the gate ends (the test has gone).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerStoreStates.h"
#include "tests/support/ProcessGate.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    auto suite = horavo::SQLiteDefaultsSuite::open(argv[1]);
    if (!suite) return 3;
    horavo::DefaultsTimerStore store(suite, horavo::TIMER_ENGINE_STATE_KEY);
    const int rounds = std::atoi(argv[2]);
    const int saves = std::atoi(argv[3]);
    const int gate = horavo::test::openGate(argv[4]);
    if (gate < 0) return 7;
    for (int r = 0; r < rounds; ++r) {
        if (!horavo::test::awaitStep(gate)) return 8;
        for (int s = 0; s < saves; ++s) store.save(horavo::test::timerStoreState(r * saves + s));
        std::puts(("saved " + std::to_string(r)).c_str());
        std::fflush(stdout);
    }
    return 0;
}
