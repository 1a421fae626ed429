// The asynchronous stream: order and ends on one io_context driven by poll(),
// then producers on other threads with the reader on its own io_context (this
// program also runs under ThreadSanitizer).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/BackgroundTask.h"
#include "tests/support/AsyncTest.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::settle;
using test::start;

using Stream = AsyncStream<std::string>;

// Reads the stream to its end; the values and how it ended.
struct Drained {
    std::vector<std::string> values;
    std::string error;  // what() of the finishing error, "" for a normal end
};

// Takes the stream by reference, so the caller must keep it alive until the read is done. A
// finishing error ends the loop through the catch, and the values collected before it are still
// returned.
asio::awaitable<Drained> drain(Stream& stream) {
    Drained out;
    try {
        while (auto value = co_await stream.next()) out.values.push_back(std::move(*value));
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    co_return out;
}

TEST(AsyncStream, GivesTheValuesInOrderThenItsEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // yielded before the reader starts
        std::vector<std::string> after;   // yielded while it waits
        const char* error;                // finishing error, none for a normal end
    };
    const Case cases[] = {
        {"buffered then finished", {"a", "b", "c"}, {}, nullptr},
        {"yielded to a waiting reader", {}, {"a", "b"}, nullptr},
        {"both", {"a"}, {"b", "c"}, nullptr},
        {"an error after the values", {"a", "b"}, {"c"}, "broken"},
        {"an error alone", {}, {}, "broken"},
        {"nothing at all", {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto [stream, continuation] = Stream::make();
        // No reader exists yet, so these values have to be buffered.
        for (const auto& v : c.before) continuation->yield(v);
        auto read = start(io.get_executor(), drain(stream));
        settle(io);
        for (const auto& v : c.after) {
            continuation->yield(v);
            // Lets the reader take the value and wait again before the next one, so that each of
            // these meets a waiting reader instead of the buffer.
            settle(io);
        }
        // An emptied buffer is not an end; the reader goes on waiting until finish is called.
        EXPECT_FALSE(read->done);
        // A null exception pointer means a normal end.
        continuation->finish(c.error ? std::make_exception_ptr(std::runtime_error(c.error)) : nullptr);
        // Only the first finish counts, and nothing is taken after the end.
        continuation->finish(std::make_exception_ptr(std::runtime_error("second finish")));
        continuation->yield("late");
        settle(io);
        ASSERT_TRUE(read->done);
        std::vector<std::string> all = c.before;
        all.insert(all.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(read->value->values, all);
        // For "an error after the values" the reader gets a, b and c first, then "broken". Had the
        // later finish won, the text would be "second finish", also in the rows that end normally.
        EXPECT_EQ(read->value->error, c.error ? c.error : "");
        // The end stays the end, also after an error.
        EXPECT_EQ(test::runNow(io, stream.next()), std::nullopt);
    }
}

TEST(AsyncStream, TerminationHandlerRunsExactlyOnce) {
    enum class End { finished, failed, readerDropped, continuationDropped };
    for (End end : {End::finished, End::failed, End::readerDropped, End::continuationDropped}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Shared with the handler, so the count can be read whichever half of the stream is
        // dropped.
        auto runs = std::make_shared<int>(0);
        std::optional<Stream> stream;
        std::shared_ptr<Stream::Continuation> continuation;
        {
            // The pair is taken apart in a scope of its own, which leaves stream and continuation
            // as the only owners. Each reset below then really drops that half.
            auto made = Stream::make();
            stream.emplace(std::move(made.first));
            continuation = std::move(made.second);
        }
        continuation->onTermination([runs] { ++*runs; });
        // Stays unread on purpose: the handler must run as soon as the stream ends, without
        // waiting for the buffer to be emptied.
        continuation->yield("a");
        EXPECT_EQ(*runs, 0);
        switch (end) {
            case End::finished: continuation->finish(); break;
            case End::failed: continuation->finish(std::make_exception_ptr(std::runtime_error("x"))); break;
            case End::readerDropped: stream.reset(); break;
            // Dropping the last continuation ends the stream as well, without a call to finish.
            case End::continuationDropped: continuation.reset(); break;
        }
        EXPECT_EQ(*runs, 1);
        // Whatever happens next, it does not run again.
        if (continuation) {
            continuation->finish();
            continuation->yield("b");
        }
        // Drops whichever halves are left. After finish, both of these would be reasons to end the
        // stream had it not ended already.
        stream.reset();
        continuation.reset();
        EXPECT_EQ(*runs, 1);
    }

    // Set after the end, the handler runs at once.
    auto [stream, continuation] = Stream::make();
    continuation->finish();
    int late = 0;
    continuation->onTermination([&late] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(AsyncStream, ValuesBufferedWhenTheReaderLeavesAreDropped) {
    auto kept = std::make_shared<int>(0);
    auto [stream, continuation] = AsyncStream<std::shared_ptr<int>>::make();
    continuation->yield(kept);
    // One owner is kept itself, the other is the copy in the buffer. The count falls back to 1
    // once the buffer lets go.
    EXPECT_EQ(kept.use_count(), 2);
    { auto gone = std::move(stream); }
    EXPECT_EQ(kept.use_count(), 1);
    continuation->yield(kept);  // dropped: nobody reads
    EXPECT_EQ(kept.use_count(), 1);
}

TEST(AsyncStream, CancelledWaitEndsWithAbortAndTerminatesTheStream) {
    asio::io_context io;
    auto [stream, continuation] = Stream::make();
    int terminated = 0;
    continuation->onTermination([&terminated] { ++terminated; });
    // Filled only for operation_aborted. A wait that ended with a value, a normal end or another
    // error would leave it empty and fail the comparison.
    std::optional<std::string> error;
    // Holds a plain pointer to the stream, which therefore has to outlive the task.
    auto task = BackgroundTask::spawn(io.get_executor(), [&error, s = &stream]() -> asio::awaitable<void> {
        try {
            co_await s->next();
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) error = "aborted";
        }
    });
    settle(io);
    // Makes sure the task is really waiting in next() when the cancel comes, not still to be
    // started.
    EXPECT_FALSE(task.finished());
    task.cancel();
    settle(io);
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(error, "aborted");
    // Cancelling one wait ends the whole stream: the handler has run, the later value is dropped,
    // and a new read gets the end at once.
    EXPECT_EQ(terminated, 1);
    continuation->yield("late");
    EXPECT_EQ(test::runNow(io, stream.next()), std::nullopt);
}

TEST(AsyncStream, OneReaderAtATime) {
    asio::io_context io;
    auto [stream, continuation] = Stream::make();
    auto first = start(io.get_executor(), stream.next());
    settle(io);
    // The second read fails at once instead of queueing behind the first.
    auto second = start(io.get_executor(), stream.next());
    settle(io);
    ASSERT_TRUE(second->done);
    EXPECT_THROW(second->rethrow(), std::logic_error);
    EXPECT_FALSE(first->done);
    // Goes to the first reader, which shows that refusing the second did not disturb its wait.
    continuation->yield("a");
    settle(io);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value, std::optional<std::string>("a"));
}

// Producers on several threads; the reader runs on its own io_context thread
// and is resumed only there.
TEST(AsyncStreamThreads, ProducersOnOtherThreads) {
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 2000;
    asio::io_context io;
    auto [stream, continuation] = AsyncStream<std::pair<int, int>>::make();
    std::atomic<bool> foreignResume{false};
    // Entry p is the number expected next from producer p. Only the reader touches this while the
    // threads run, so plain ints are enough.
    std::vector<int> nextOf(PRODUCERS, 0);
    bool inOrder = true;
    int total = 0;
    // Captures nothing and takes everything by reference. The locals it refers to stay valid
    // because the runner thread is joined before the test ends.
    auto reader = [](AsyncStream<std::pair<int, int>>& s, asio::io_context& io, std::atomic<bool>& foreign,
                     std::vector<int>& nextOf, bool& inOrder, int& total) -> asio::awaitable<void> {
        while (auto value = co_await s.next()) {
            if (!io.get_executor().running_in_this_thread()) foreign = true;
            auto [producer, n] = *value;
            // Order is promised per producer only. The sequence (0,0), (1,0), (0,1) is fine, while
            // (0,1) before (0,0) clears the flag.
            if (nextOf[producer] != n) inOrder = false;
            nextOf[producer] = n + 1;
            ++total;
        }
    };
    // Started before the runner thread, so that io.run() finds work and does not return straight
    // away.
    auto read = start(io.get_executor(), reader(stream, io, foreignResume, nextOf, inOrder, total));
    std::thread runner([&io] { io.run(); });
    std::vector<std::thread> producers;
    std::atomic<int> done{0};
    for (int p = 0; p < PRODUCERS; ++p) {
        // Each thread takes its own copy of p, which the loop goes on changing, and its own share
        // of the continuation.
        producers.emplace_back([&, p, c = continuation] {
            for (int n = 0; n < EACH; ++n) c->yield({p, n});
            // A producer counts itself only after its last yield, so the one that reaches 4 knows
            // all 8000 values are in. Finishing any earlier would drop values of the others.
            if (++done == PRODUCERS) c->finish();
        });
    }
    for (auto& t : producers) t.join();
    continuation.reset();
    // The join orders the reader's writes before the checks below, which is why total and inOrder
    // need no atomics.
    runner.join();
    ASSERT_TRUE(read->done);
    read->rethrow();
    // 4 * 2000 = 8000. Together with the order check, this rules out lost and repeated values.
    EXPECT_EQ(total, PRODUCERS * EACH);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(foreignResume.load());
}

// The reader leaves from its thread while producers still yield and another
// thread finishes: the handler still runs once, and nothing is left behind.
TEST(AsyncStreamThreads, EndsRacingFromSeveralThreads) {
    // Which thread gets in first is up to the scheduler, so the race is repeated to meet different
    // orders.
    for (int round = 0; round < 50; ++round) {
        auto made = AsyncStream<int>::make();
        // Held by pointer so that the reader can be dropped at a chosen moment, while both threads
        // may still be at work.
        auto stream = std::make_unique<AsyncStream<int>>(std::move(made.first));
        auto continuation = std::move(made.second);
        std::atomic<int> terminated{0};
        continuation->onTermination([&terminated] { ++terminated; });
        std::thread producer([c = continuation] {
            for (int n = 0; n < 200; ++n) c->yield(n);
        });
        std::thread finisher([c = continuation] { c->finish(); });
        // Leaving the reader and calling finish both end the stream, and either may come first.
        // Yields that arrive after that must be dropped quietly.
        stream.reset();
        producer.join();
        finisher.join();
        // Read only after both joins, when no thread is left that could still run the handler.
        EXPECT_EQ(terminated.load(), 1);
    }
}

}  // namespace
}  // namespace horavo
