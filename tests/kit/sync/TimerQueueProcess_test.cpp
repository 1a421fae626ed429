// The shared queue's steps against a second process on the same suite file:
// appends and removals by id made meanwhile by both are all kept, and the
// claim to send is held by one process at a time and lost with its holder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

std::set<std::string> ids(const std::optional<TimerEngineState>& state) {
    std::set<std::string> out;
    if (state) {
        for (const auto& op : state->queue) out.insert(op.id());
    }
    return out;
}

// A suite file of the test's own and the timer store over it.
class SharedStoreFile : public ::testing::Test {
protected:
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    DefaultsTimerStore store{SQLiteDefaultsSuite::open(file), TIMER_ENGINE_STATE_KEY};
};

TEST_F(SharedStoreFile, AppendsAndRemovalsOfBothProcessesAreAllKept) {

    // Few steps on each side: after the gate the two run at once, and an
    // update of either waits at most for all the other's remaining ones,
    // which must stay well inside the suite's busy timeout on a slow disk.
    constexpr int childOps = 20;
    constexpr int parentSteps = 6;
    // The child waits after its first append until the parent has made its
    // first steps, so the two run at once whatever the machine's speed.
    const auto gate = dir.path() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    test::ChildProcess child(
        {TIMER_QUEUE_WRITER_HELPER, file.string(), "append", std::to_string(childOps), gate.string()});
    ASSERT_EQ(child.readLine(), "ready");
    // Meanwhile: append an operation of our own, then take it out again by
    // id together with the child's even-numbered ones that have arrived.
    int mine = 0;
    std::set<std::string> removed;
    // Parent updates that found the child with appends still to make: the
    // two processes ran at once.
    int meanwhile = 0;
    // A fixed number of steps: a parent writing for as long as the child
    // runs would keep the file's write lock from it for most of the time.
    while (mine < parentSteps) {
        const std::string id = "op-parent-" + std::to_string(mine++);
        ASSERT_TRUE(store.update([&](std::optional<TimerEngineState>& stored) {
            if (!stored) return false;
            if (stored->updatedAt < childOps) ++meanwhile;
            stored->queue.push_back(TimerOp::stop(id, "t2", mine, std::nullopt));
            return true;
        }));
        ASSERT_TRUE(store.update([&](std::optional<TimerEngineState>& stored) {
            if (!stored) return false;
            std::erase_if(stored->queue, [&](const TimerOp& op) {
                if (op.id() == id) return true;
                const bool evenChild = op.id().rfind("op-child-", 0) == 0 && std::stoi(op.id().substr(9)) % 2 == 0;
                if (evenChild) removed.insert(op.id());
                return evenChild;
            });
            return true;
        }));
        if (mine == 1) {
            // Opening waits for the child's end; closing lets it go on.
            const int opened = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(opened, 0);
            ::close(opened);
        }
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readLine(), "done");
    EXPECT_GT(meanwhile, 0) << "the child made all its appends before the parent's first";

    std::set<std::string> expected;
    for (int n = 0; n < childOps; ++n) {
        const std::string id = "op-child-" + std::to_string(n);
        if (!removed.count(id)) expected.insert(id);
    }
    const auto stored = store.load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(ids(stored), expected);
    EXPECT_EQ(stored->updatedAt, childOps);  // every append of the child counted once
    // Still in the order the child appended them.
    int64_t last = -1;
    for (const auto& op : stored->queue) {
        const auto* appended = op.asSwitchTo();
        ASSERT_TRUE(appended) << op.id() << " is not one of the child's";
        EXPECT_GT(appended->at, last);
        last = appended->at;
    }
}

TEST_F(SharedStoreFile, TheClaimToSendIsOneProcessesAndGoesWithItsDeath) {

    test::ChildProcess holder({TIMER_QUEUE_WRITER_HELPER, file.string(), "claim"});
    ASSERT_EQ(holder.readLine(), "claimed");
    EXPECT_EQ(store.claimSending(), nullptr);
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    EXPECT_EQ(holder.wait(), -1);
    auto claim = store.claimSending();
    EXPECT_NE(claim, nullptr);
    // Within one process too, a second claim waits for the first to go.
    EXPECT_EQ(store.claimSending(), nullptr);
    claim.reset();
    EXPECT_NE(store.claimSending(), nullptr);
}

}  // namespace
}  // namespace horavo
