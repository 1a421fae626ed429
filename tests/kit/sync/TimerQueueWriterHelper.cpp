// The second process of the shared-queue store test.
//   timer_queue_writer_helper <database file> append <count> [<fifo>]
//     appends operations "op-child-<n>", each in its own update, printing
//     "ready" after the first and "done" at the end; with a fifo it waits
//     after "ready" until the fifo's writer closes it;
//   timer_queue_writer_helper <database file> claim
//     takes the claim to send, prints "claimed" and waits to be killed;
//   timer_queue_writer_helper <database file> hold <fifo>
//     holds the suite's write transaction: prints "holding" once inside it,
//     and gives it up (writing nothing) when the fifo's writer closes it,
//     printing "released".

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"

namespace {

// Returns once the writer of the fifo has closed it.
void waitForClose(const char* path) {
    const int fifo = ::open(path, O_RDONLY | O_CLOEXEC);
    char byte;
    while (fifo >= 0 && ::read(fifo, &byte, 1) > 0) {
    }
    if (fifo >= 0) ::close(fifo);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto suite = horavo::SQLiteDefaultsSuite::open(argv[1]);
    if (!suite) return 3;
    horavo::DefaultsTimerStore store(suite, horavo::TIMER_ENGINE_STATE_KEY);
    const std::string mode = argv[2];
    if (mode == "claim") {
        auto claim = store.claimSending();
        if (!claim) return 4;
        std::puts("claimed");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "hold" && argc == 4) {
        const bool done = suite->update(horavo::TIMER_ENGINE_STATE_KEY, [&](std::optional<horavo::DefaultsValue>) {
            std::puts("holding");
            std::fflush(stdout);
            waitForClose(argv[3]);
            return std::optional<horavo::DefaultsValue>();
        });
        if (!done) return 6;
        std::puts("released");
        return 0;
    }
    if (mode != "append" || (argc != 4 && argc != 5)) return 2;
    const int count = std::atoi(argv[3]);
    for (int n = 0; n < count; ++n) {
        const bool written = store.update([&](std::optional<horavo::TimerEngineState>& stored) {
            if (!stored) stored = horavo::TimerEngineState::empty("u1", 0);
            stored->queue.push_back(horavo::TimerOp::switchTo("op-child-" + std::to_string(n), "t1", n));
            stored->updatedAt += 1;
            return true;
        });
        if (!written) return 5;
        if (n == 0) {
            std::puts("ready");
            std::fflush(stdout);
            if (argc == 5) waitForClose(argv[4]);
        }
    }
    std::puts("done");
    return 0;
}
