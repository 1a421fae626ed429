// The second process of the cross-process store test: saves the known states
// through a DefaultsTimerStore, round after round, while the test loads.
//   timer_store_writer_helper <database file> <rounds>
// Prints "ready" after the first save and "done" at the end.

#include <cstdio>
#include <cstdlib>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerStoreStates.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto suite = horavo::SQLiteDefaultsSuite::open(argv[1]);
    if (!suite) return 3;
    horavo::DefaultsTimerStore store(suite, horavo::TIMER_ENGINE_STATE_KEY);
    const int rounds = std::atoi(argv[2]);
    for (int r = 0; r < rounds; ++r) {
        store.save(horavo::test::timerStoreState(r));
        if (r == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
    std::puts("done");
    return 0;
}
