// Commands from several threads while the sync loop runs on a thread pool
// against a server that answers from other threads and fails now and then:
// everything the engine holds stays on its strand, the loop ends with the
// queue empty, and the engine agrees with the server. Runs under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <future>
#include <mutex>

#include "kit/model/APIError.h"
#include "kit/sync/TimerEngine.h"

namespace horavo {
namespace {

namespace asio = boost::asio;

// The timer routes of a server that answers on its own threads; every fifth
// call fails as if the network dropped.
class ThreadedServer final : public TimerTransport {
public:
    explicit ThreadedServer(asio::any_io_executor replies) : replies_(std::move(replies)) {}

    ServerTimerState current() {
        std::lock_guard guard(lock_);
        return timer_;
    }
    int calls() const { return calls_.load(); }

    asio::awaitable<ServerTimerState> timerSwitch(std::string taskId, int64_t at) override {
        co_await answer();
        std::lock_guard guard(lock_);
        timer_ = ServerTimerState{true, taskId, at};
        co_return timer_;
    }
    asio::awaitable<void> timerStop(std::optional<std::string>, std::optional<int64_t>, std::optional<int64_t>) override {
        co_await answer();
        std::lock_guard guard(lock_);
        timer_ = ServerTimerState{};
    }
    asio::awaitable<ServerTimerState> timerAdjust(std::string, int64_t) override { co_return co_await timer(); }
    asio::awaitable<ServerTimerState> timer() override {
        co_await answer();
        std::lock_guard guard(lock_);
        co_return timer_;
    }
    asio::awaitable<bool> createEvent(std::string, Date, Date, std::string, bool) override { co_return true; }
    asio::awaitable<std::vector<TimeEvent>> events(std::optional<std::string>) override { co_return std::vector<TimeEvent>{}; }
    asio::awaitable<ServerTimerState> legacyTimerStart(std::string, int64_t) override { co_return ServerTimerState{}; }
    asio::awaitable<void> legacyTimerDelete(std::optional<std::string>) override { co_return; }

private:
    // Hops to the server's threads and back, like a real reply.
    asio::awaitable<void> answer() {
        co_await asio::post(replies_, asio::use_awaitable);
        if (++calls_ % 5 == 0) throw APIError::network("dropped");
    }

    asio::any_io_executor replies_;
    std::mutex lock_;
    ServerTimerState timer_;
    std::atomic<int> calls_{0};
};

asio::awaitable<void> noPause(uint64_t) { co_return; }

TEST(TimerSyncThreads, CommandsDuringTheLoopEndInAgreementWithTheServer) {
    asio::thread_pool pool(4);
    asio::thread_pool serverThreads(2);
    auto server = std::make_shared<ThreadedServer>(serverThreads.get_executor());
    std::atomic<int64_t> now{1000};
    auto engine = TimerEngine::create(pool.get_executor(), server, std::make_shared<InMemoryTimerStore>(),
                                      [&now] { return now.fetch_add(1); }, [](uint64_t ns) { return noPause(ns); });
    bool outside = false;  // touched only by the listener, on the strand
    int succeeded = 0;
    asio::co_spawn(pool, engine->setListener([&, engine = engine.get()](const TimerEngineEvent& event) {
        if (!engine->inIsolation()) outside = true;
        if (event.asOpSucceeded()) ++succeeded;
    }), asio::use_future).get();

    constexpr int CALLERS = 4;
    constexpr int ROUNDS = 25;
    std::vector<std::future<void>> done;
    for (int c = 0; c < CALLERS; ++c) {
        auto caller = [](std::shared_ptr<TimerEngine> engine, int c) -> asio::awaitable<void> {
            for (int i = 0; i < ROUNDS; ++i) {
                co_await engine->start("task-" + std::to_string(c) + "-" + std::to_string(i));
                if (i % 3 == 0) co_await engine->stop();
                if (i % 7 == 0) co_await engine->kick();
            }
        };
        done.push_back(asio::co_spawn(asio::make_strand(pool), caller(engine, c), asio::use_future));
    }
    for (auto& f : done) f.get();
    asio::co_spawn(pool, engine->waitUntilIdle(), asio::use_future).get();
    const auto state = asio::co_spawn(pool, engine->state(), asio::use_future).get();
    const bool syncing = asio::co_spawn(pool, engine->isSyncing(), asio::use_future).get();
    pool.join();
    serverThreads.join();

    EXPECT_FALSE(outside);
    EXPECT_FALSE(syncing);
    EXPECT_TRUE(state.queue.empty());
    EXPECT_GE(succeeded, CALLERS * ROUNDS);  // every start and stop was settled
    const auto truth = server->current();
    ASSERT_EQ(state.running.has_value(), truth.running);
    if (state.running) {
        EXPECT_EQ(state.running->taskId, truth.taskId);
        EXPECT_EQ(state.running->startTime, truth.startTime);
        EXPECT_FALSE(state.running->pending);
    }
    EXPECT_GT(server->calls(), CALLERS * ROUNDS);
}

}  // namespace
}  // namespace horavo
