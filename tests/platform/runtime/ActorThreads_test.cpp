// Actors and wakes used from several threads: the one test of the runtime that
// needs real threads, run under ThreadSanitizer too. Nothing here sleeps.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "platform/runtime/Actor.h"
#include "platform/runtime/BackgroundTask.h"
#include "platform/runtime/Wake.h"

namespace horavo {
namespace {

namespace asio = boost::asio;

// The counters are plain longs without a lock or atomics. outside_ counts the steps that found
// themselves off the actor's isolation and should stay 0.
class Counter : public Actor<Counter> {
public:
    explicit Counter(const asio::any_io_executor& executor) : Actor(executor) {}

    // Plain, unsynchronised updates on both sides of a wait: only the strand
    // keeps them apart (ThreadSanitizer would see a race otherwise).
    asio::awaitable<void> add() {
        // The lambda captures nothing and gets the actor as a parameter, so the coroutine does not
        // depend on a closure that may be gone when it resumes.
        return isolated([](Counter& self) -> asio::awaitable<void> {
            if (!self.inIsolation()) ++self.outside_;
            ++self.value_;
            // Gives up the thread and queues the rest again, so other add calls can get in
            // between. The check after it shows that the coroutine comes back inside the
            // isolation.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (!self.inIsolation()) ++self.outside_;
            ++self.value_;
        });
    }
    asio::awaitable<long> value() {
        // Packs both counters into one number. The expected total of 1600 is far below a million,
        // so a single step outside would give 1001600 and fail the comparison.
        return isolated([](Counter& self) { return self.value_ + 1000000 * self.outside_; });
    }

private:
    long value_ = 0;
    long outside_ = 0;
};

TEST(ActorThreads, CallsFromManyThreadsRunOneAtATime) {
    asio::thread_pool pool(4);
    auto counter = std::make_shared<Counter>(pool.get_executor());
    constexpr int CALLERS = 4;
    constexpr int ADDS = 200;
    std::vector<std::future<void>> done;
    for (int c = 0; c < CALLERS; ++c) {
        // The closure dies at the end of each loop pass while its coroutine runs on, so the
        // counter is passed by value and kept alive by the coroutine frame.
        auto caller = [](std::shared_ptr<Counter> counter) -> asio::awaitable<void> {
            for (int i = 0; i < ADDS; ++i) co_await counter->add();
        };
        // Each caller has its own strand, so the callers may run in parallel and only the actor
        // keeps the additions apart.
        done.push_back(asio::co_spawn(asio::make_strand(pool.get_executor()), caller(counter), asio::use_future));
    }
    // Waits for each caller and rethrows what it threw. The total is read only after all of them
    // are done.
    for (auto& f : done) f.get();
    auto total = asio::co_spawn(pool.get_executor(), counter->value(), asio::use_future);
    // Each add counts once before and once after its wait: 2 * 4 * 200 = 1600.
    EXPECT_EQ(total.get(), 2 * CALLERS * ADDS);
    pool.join();
}

TEST(ActorThreads, WakesAndCancellationFromAnotherThread) {
    asio::io_context context;
    auto wake = Wake::create(context.get_executor());
    std::atomic<bool> woke{false};
    // This closure is a temporary that ends with the statement, so the coroutine takes what it
    // needs as parameters.
    asio::co_spawn(context, [](std::shared_ptr<Wake> wake, std::atomic<bool>* woke) -> asio::awaitable<void> {
        co_await wake->wait();
        *woke = true;
    }(wake, &woke), asio::detached);

    std::atomic<bool> cancelled{false};
    auto task = BackgroundTask::spawn(context.get_executor(), [&cancelled]() -> asio::awaitable<void> {
        auto forever = Wake::create(co_await asio::this_coro::executor);
        try {
            // Nobody resumes this wake, so cancellation is the only way out of the wait.
            co_await forever->wait();
        } catch (...) {
            cancelled = true;
        }
    });
    // Starts before the context runs, so resume and cancel may come before the coroutines wait or
    // afterwards. Either order has to end both.
    std::thread other([&] {
        wake->resume();
        task.cancel();
    });
    context.run();  // returns once both coroutines have ended
    other.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace horavo
