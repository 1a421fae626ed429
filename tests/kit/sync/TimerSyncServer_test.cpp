// The timer engine with the real client against the scripted server, set up
// as a widget action sets it up: automatic syncing off, a drain of three
// attempts, and the state saved in a defaults suite on disk.

#include <gtest/gtest.h>

#include <mutex>

#include "kit/model/ISODate.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/EndpointsFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::RecordedRequest;
using test::Reply;

// Runs whole start and stop actions through a TimerEngine and compares the engine's state, the
// copy on disk and the requests that reached the server. The fixture joins a manual clock, a
// recording sleeper, a store over SQLite and the client from its base class. run() finishes each
// engine call before the next line, and with automatic syncing off, operations wait in the queue
// until a drain sends them. The cases are a server with the timer routes, a stopped server, a
// token refused locally, and a server that knows just the older routes.
constexpr int64_t T0 = 1700000000123;  // 2023-11-14T22:13:20.123Z

// A sleeper that returns at once and keeps what it was asked for.
struct Pauses {
    std::mutex lock;
    std::vector<uint64_t> nanoseconds;

    // Static, with the record passed by value, so the coroutine frame holds its own reference. The
    // lock is never held across a suspension, since the body has no co_await.
    static asio::awaitable<void> sleep(std::shared_ptr<Pauses> pauses, uint64_t ns) {
        std::lock_guard guard(pauses->lock);
        pauses->nanoseconds.push_back(ns);
        co_return;
    }
};

// Bodies are compared as parsed values, so spacing in the request text does not matter.
std::optional<JSONValue> bodyOf(const RecordedRequest& request) { return JSONValue::parse(request.body); }

class TimerSyncServer : public test::EndpointTest {
protected:
    // The order matters: the store needs the suite, and makeEngine() reads the store. The other
    // members it uses have initializers, which run before this body.
    TimerSyncServer() {
        suite = SQLiteDefaultsSuite::open(dir.path() / "group.sqlite");
        store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);
        engine = makeEngine();
    }

    std::shared_ptr<TimerEngine> makeEngine() {
        // The sleeper lambda is a plain function that calls a coroutine, so its capture need not
        // outlive the call; the frame has its own copy of the pointer.
        auto made = TimerEngine::create(io.get_executor(), transport, store, clock.clock(),
                                        [p = pauses](uint64_t ns) { return Pauses::sleep(p, ns); });
        // Switched off before any command, so that start() and stop() launch no loop and drain()
        // is what sends.
        run(made->setAutoSync(false));
        // Binding the user who already owns the stored state keeps it: the dead-server test builds
        // a second engine over the same store and expects the queue intact.
        run(made->bind("u1"));
        return made;
    }

    test::ScratchDirectory dir;
    std::shared_ptr<DefaultsSuite> suite;
    std::shared_ptr<DefaultsTimerStore> store;
    // An aliasing shared_ptr with an empty owner: it points at client but keeps nothing alive, so
    // client has to outlive the engines made here.
    std::shared_ptr<TimerTransport> transport{std::shared_ptr<TimerTransport>(), &client};
    test::ManualClock clock{T0};
    std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();
    std::shared_ptr<TimerEngine> engine;
};

TEST_F(TimerSyncServer, StartDrainAndAdoptEndWithTheServersTimer) {
    // The server's start is 22:13:19.000, which is 1123 ms before the local T0, so the state below
    // shows whether the reply was adopted or the local time kept.
    server.on("POST", "/api/timer/switch",
              Reply::json(R"({"running":true,"taskId":"t1","startTime":"2023-11-14T22:13:19.000Z"})"));
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));
    run(engine->start("t1"));
    run(engine->drain(3));
    auto state = run(engine->state());
    EXPECT_EQ(state.running, (RunningTimer{"t1", 1700000000000 - 1000, false}));
    EXPECT_TRUE(state.queue.empty());
    EXPECT_EQ(store->load(), state);
    EXPECT_TRUE(bodyOf(server.requests().back()) ==
                JSONValue::parse(R"({"taskId":"t1","at":"2023-11-14T22:13:20.123Z"})"));

    // 60000 ms after T0 is 22:14:20.123, the endTime expected in the stop request.
    clock.advance(60000);
    run(engine->stop());
    run(engine->drain(3));
    state = run(engine->state());
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(state.queue.empty());
    EXPECT_EQ(store->load(), state);
    EXPECT_TRUE(bodyOf(server.requests().back()) ==
                JSONValue::parse(R"({"taskId":"t1","endTime":"2023-11-14T22:14:20.123Z"})"));
    EXPECT_EQ(server.requestCount(), 2u);  // a drain fetches nothing of its own
    EXPECT_TRUE(pauses->nanoseconds.empty());
}

TEST_F(TimerSyncServer, AgainstADeadServerTheOperationStaysSaved) {
    server.stop();
    run(engine->start("t1"));
    run(engine->drain(3));
    // Three attempts give three pauses of 400 ms: the last failure is followed by a pause as well.
    EXPECT_EQ(pauses->nanoseconds, (std::vector<uint64_t>{400000000, 400000000, 400000000}));
    const auto saved = store->load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->queue.size(), 1u);
    // The id is generated, so it is copied from the saved operation; the comparison then fixes the
    // kind, the task and the time.
    EXPECT_EQ(saved->queue[0], TimerOp::switchTo(saved->queue[0].id(), "t1", T0));
    EXPECT_EQ(saved->running, (RunningTimer{"t1", T0, true}));
    // The next action's engine, in another process, finds it there.
    EXPECT_EQ(run(makeEngine()->state()), *saved);
}

TEST_F(TimerSyncServer, ATokenRefusedBeforeSendingKeepsTheOperationAndTheTimer) {
    // The client refuses a token that would add header lines; no server
    // verdict came, so nothing queued may be dropped for it.
    client.setToken("tok\n");
    run(engine->start("t1"));
    run(engine->drain(3));
    // Zero requests shows that the refusal is local. The drain must treat it as a failed attempt
    // and not as a rejection, which would drop the operation.
    EXPECT_EQ(server.requestCount(), 0u);
    const auto saved = store->load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->queue.size(), 1u);
    EXPECT_EQ(saved->queue[0], TimerOp::switchTo(saved->queue[0].id(), "t1", T0));
    EXPECT_EQ(saved->running, (RunningTimer{"t1", T0, true}));
    EXPECT_EQ(run(engine->state()), *saved);
}

TEST_F(TimerSyncServer, AServerWithoutTimerRoutesEndsWithTheSpanRecordedAsAnEntry) {
    // An older server: no switch or stop route (the default answer is a 404
    // "No route"), a timer that is started and deleted, and time entries.
    struct OldServer {
        std::mutex lock;
        std::optional<std::pair<std::string, std::string>> timer;  // task and start text
        std::vector<std::optional<JSONValue>> entries;
    };
    auto old = std::make_shared<OldServer>();
    // Takes no lock itself: its callers already hold old->lock, and a std::mutex must not be
    // locked twice by one thread.
    const auto timerReply = [old] {
        if (!old->timer) return Reply::json(R"({"running":false})");
        return Reply::json(R"({"running":true,"taskId":")" + old->timer->first + R"(","startTime":")" +
                           old->timer->second + R"("})");
    };
    server.on("GET", "/api/timer", [old, timerReply](const RecordedRequest&) {
        std::lock_guard guard(old->lock);
        return timerReply();
    });
    server.on("POST", "/api/timer", [old, timerReply](const RecordedRequest& r) {
        std::lock_guard guard(old->lock);
        const auto body = bodyOf(r);
        old->timer.emplace(*(*body)["taskId"]->stringValue(), *(*body)["startTime"]->stringValue());
        return timerReply();
    });
    // The request comes in as /api/timer?taskId=t1, so the route is found without regard to the
    // query.
    server.on("DELETE", "/api/timer", [old](const RecordedRequest&) {
        std::lock_guard guard(old->lock);
        old->timer.reset();
        return Reply::empty(204);
    });
    server.on("POST", "/api/events", [old](const RecordedRequest& r) {
        std::lock_guard guard(old->lock);
        old->entries.push_back(bodyOf(r));
        return Reply::json(R"({"id":"e1"})", 201);
    });

    // The 404 on the switch route makes the engine set legacyServer and, in the same drain, start
    // the timer through the older route instead.
    run(engine->start("t1"));
    run(engine->drain(3));
    EXPECT_TRUE(run(engine->state()).legacyServer);
    EXPECT_EQ(run(engine->state()).running, (RunningTimer{"t1", T0, false}));

    // 25 minutes after 22:13:20.123 is 22:38:20.123, the "to" of the recorded entry.
    clock.advance(25 * 60000);
    run(engine->stop());
    run(engine->drain(3));
    const auto state = run(engine->state());
    EXPECT_TRUE(state.queue.empty());
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(store->load()->legacyServer);

    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.target);
    // The first three requests belong to the start, the last three to the stop. The stop route is
    // not tried, because legacyServer is remembered. The entry is posted before the timer is
    // deleted, so a failure between the two leaves the timer on the server.
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /api/timer/switch", "GET /api/timer", "POST /api/timer",
                                              "GET /api/timer", "POST /api/events", "DELETE /api/timer?taskId=t1"}));
    std::lock_guard guard(old->lock);
    EXPECT_FALSE(old->timer);
    ASSERT_EQ(old->entries.size(), 1u);
    EXPECT_TRUE(old->entries[0] == JSONValue::parse(R"({"taskId":"t1","from":"2023-11-14T22:13:20.123Z",)"
                                                    R"("to":"2023-11-14T22:38:20.123Z","name":"Time entry"})"));
}

}  // namespace
}  // namespace horavo
