// The shared queue when the read of the stored state inside a change fails
// (a failing disk, a full memory), just after another process queued a tap:
// a command fails with the read's reason and stores or sends nothing of its
// own, and a removal after a send leaves the other tap queued, to be sent
// once. Shown with the real client against the scripted server, a second
// process appending to the same suite file, and SQLite's file layer failing
// the read.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/EndpointsFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::FailedRead;
using test::Reply;

constexpr int64_t T0 = 1700000000123;
// What the other process queues: the helper's first append.
constexpr const char* OTHER_TAP = "op-child-0";

asio::awaitable<void> noPause(uint64_t) { co_return; }

// A switch runs its task from its instant, as the server would.
Reply runs(const test::RecordedRequest& request) {
    const auto body = JSONValue::parse(request.body);
    const JSONValue* task = body ? (*body)["taskId"] : nullptr;
    const JSONValue* at = body ? (*body)["at"] : nullptr;
    if (!task || !at || !task->stringValue() || !at->stringValue()) return Reply::empty(400);
    return Reply::json(JSONValue(JSONValue::Object{{"running", true},
                                                   {"taskId", *task->stringValue()},
                                                   {"startTime", *at->stringValue()}})
                           .encodedData());
}

class TimerFailedRead : public test::EndpointTest, public ::testing::WithParamInterface<FailedRead> {
protected:
    TimerFailedRead() {
        engine = TimerEngine::create(io.get_executor(), transport, store, clock.clock(), noPause);
        run(engine->setAutoSync(false));
        run(engine->bind("u1"));
    }
    ~TimerFailedRead() override { reads.disarm(); }

    // The other process queues its tap; the read armed is the next one to
    // fail (of the database after the log was copied into it).
    bool tappedElsewhereThenArmed() {
        test::ChildProcess tapper({TIMER_QUEUE_WRITER_HELPER, file.string(), "append", "1"});
        const bool tapped = tapper.readLine() == "ready" && tapper.readLine() == "done" && tapper.wait() == 0;
        if (!tapped || (!GetParam().inLog && !test::checkpointLog(file))) return false;
        GetParam().armOn(reads, file);
        return true;
    }
    // The tasks of the switches the server got, in order.
    std::vector<std::string> switched() const {
        std::vector<std::string> tasks;
        for (const auto& request : server.requests()) {
            const auto body = JSONValue::parse(request.body);
            const JSONValue* task = body ? (*body)["taskId"] : nullptr;
            tasks.push_back(request.target + " " + (task && task->stringValue() ? *task->stringValue() : "?"));
        }
        return tasks;
    }
    std::vector<std::string> queued() {
        std::vector<std::string> ids;
        if (const auto stored = store->load()) {
            for (const auto& op : stored->queue) ids.push_back(op.id());
        }
        return ids;
    }

    // Installed before the suite is opened, so that its connection uses it.
    test::FailingReads& reads = test::FailingReads::install();
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    std::shared_ptr<DefaultsTimerStore> store =
        std::make_shared<DefaultsTimerStore>(SQLiteDefaultsSuite::open(file), TIMER_ENGINE_STATE_KEY);
    std::shared_ptr<TimerTransport> transport{std::shared_ptr<TimerTransport>(), &client};
    test::ManualClock clock{T0};
    std::shared_ptr<TimerEngine> engine;
};

class TimerCommandFailedRead : public TimerFailedRead {};

TEST_P(TimerCommandFailedRead, FailsWithTheReadsReasonAndTheOtherTapStaysQueued) {
    server.on("POST", "/api/timer/switch", test::TestServer::Handler(runs));
    ASSERT_TRUE(tappedElsewhereThenArmed());
    const int before = reads.failures();
    clock.advance(10);
    try {
        run(engine->start("t3"));
        ADD_FAILURE() << "the start was taken";
    } catch (const TimerStoreError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().reason);
    }
    ASSERT_EQ(reads.failures(), before + 1) << "no read failed";
    EXPECT_EQ(queued(), std::vector<std::string>{OTHER_TAP});
    const auto stored = store->load();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->running && stored->running->taskId == "t3");

    run(engine->drain(3));
    EXPECT_EQ(switched(), std::vector<std::string>{"/api/timer/switch t1"});
    EXPECT_TRUE(queued().empty());
}

std::vector<FailedRead> commandReads() {
    auto reads = test::readsInsideAChange();
    reads.push_back(test::readAtTheBegin(SQLITE_IOERR_READ));
    return reads;
}

INSTANTIATE_TEST_SUITE_P(Reads, TimerCommandFailedRead, ::testing::ValuesIn(commandReads()),
                         test::nameOf<::testing::TestParamInfo<FailedRead>>);

class TimerRemovalFailedRead : public TimerFailedRead {};

// The other process taps while the server answers the first send, and the
// removal of that send is the change whose read fails.
TEST_P(TimerRemovalFailedRead, LeavesTheOtherTapQueuedAndTheDrainSendsItOnce) {
    std::atomic<int> armed{0};
    server.on("POST", "/api/timer/switch", test::TestServer::Handler([&](const test::RecordedRequest& request) {
                  if (armed.load() == 0) armed = tappedElsewhereThenArmed() ? 1 : -1;
                  return runs(request);
              }));
    run(engine->start("t2"));
    const int before = reads.failures();
    run(engine->drain(3));
    ASSERT_EQ(armed.load(), 1) << "the other process did not tap";
    ASSERT_EQ(reads.failures(), before + 1) << "no read failed";
    EXPECT_EQ(switched(), (std::vector<std::string>{"/api/timer/switch t2", "/api/timer/switch t1"}));
    EXPECT_TRUE(queued().empty());
}

INSTANTIATE_TEST_SUITE_P(Reads, TimerRemovalFailedRead, ::testing::ValuesIn(test::readsInsideAChange()),
                         test::nameOf<::testing::TestParamInfo<FailedRead>>);

}  // namespace
}  // namespace horavo
