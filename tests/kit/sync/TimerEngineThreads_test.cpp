// Commands reaching one engine from several threads at once: they run one at
// a time on the engine's strand, every commit raises the stamp, and the
// store sees every state. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ReleasedTransport.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace asio = boost::asio;

TEST(TimerEngineThreads, CommandsFromManyThreadsAreSerialised) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "group.sqlite");
    ASSERT_TRUE(suite);
    auto store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);
    asio::thread_pool pool(4);
    auto engine = TimerEngine::create(pool.get_executor(), std::make_shared<test::ReleasedTransport>(), store,
                                      [] { return int64_t{1000}; });  // a clock that stands still
    std::vector<int64_t> stamps;  // touched only by the listener, on the strand
    bool outside = false;
    // Only commands here: the transport never answers, so no loop may wait on it.
    asio::co_spawn(pool, engine->setAutoSync(false), asio::use_future).get();
    asio::co_spawn(pool, engine->setListener([&, engine = engine.get()](const TimerEngineEvent& event) {
        if (!engine->inIsolation()) outside = true;
        if (const auto* changed = event.asStateChanged()) stamps.push_back(changed->state.updatedAt);
    }), asio::use_future).get();

    constexpr int CALLERS = 4;
    constexpr int ROUNDS = 40;
    std::vector<std::future<void>> done;
    for (int c = 0; c < CALLERS; ++c) {
        auto caller = [](std::shared_ptr<TimerEngine> engine, int c) -> asio::awaitable<void> {
            for (int i = 0; i < ROUNDS; ++i) {
                co_await engine->start("task-" + std::to_string(c) + "-" + std::to_string(i));
                co_await engine->stop();
            }
        };
        done.push_back(asio::co_spawn(asio::make_strand(pool), caller(engine, c), asio::use_future));
    }
    for (auto& f : done) f.get();
    const auto state = asio::co_spawn(pool, engine->state(), asio::use_future).get();
    pool.join();

    EXPECT_FALSE(outside);
    // Starts and stops interleave across callers; each one that applied queued one operation.
    ASSERT_EQ(stamps.size(), state.queue.size());
    EXPECT_GE(state.queue.size(), static_cast<std::size_t>(CALLERS * ROUNDS));
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], stamps[i - 1] + 1);
    EXPECT_EQ(store->load(), state);
}

}  // namespace
}  // namespace horavo
