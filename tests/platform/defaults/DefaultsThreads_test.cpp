// Suites used from many threads at once: one connection shared by threads,
// also when the threads opened the file each for itself; a thread stuck in a
// change holds the others no longer than another process would. Runs under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

// Each writer stores texts "<writer>:<round>:" padded to a length that
// depends on the round, so a torn value would not parse back.
std::string valueFor(int writer, int round) {
    std::string text = std::to_string(writer) + ":" + std::to_string(round) + ":";
    text.append(static_cast<std::size_t>(round % 7) * 300, static_cast<char>('a' + writer));
    return text;
}

bool isWhole(const std::string& text) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    const int writer = std::stoi(text.substr(0, first));
    const int round = std::stoi(text.substr(first + 1, second - first - 1));
    return text == valueFor(writer, round);
}

// Writers and readers meet at the start of each round: a round's writes and
// reads run at once, and no writer waits for more than the others' few.
void hammer(const std::vector<std::shared_ptr<DefaultsSuite>>& suites) {
    constexpr int WRITERS = 3;
    constexpr int READERS = 2;
    constexpr int ROUNDS = 150;
    constexpr int READS = 4;  // of each reader in a round
    std::atomic<int> bad{0};
    std::atomic<int> failedWrites{0};
    std::barrier meet(WRITERS + READERS);
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            auto& suite = *suites[static_cast<std::size_t>(w) % suites.size()];
            for (int r = 0; r < ROUNDS; ++r) {
                meet.arrive_and_wait();
                if (!suite.setString("shared", valueFor(w, r))) ++failedWrites;
                if (!suite.setInteger("own." + std::to_string(w), r)) ++failedWrites;
            }
        });
    }
    for (int reader = 0; reader < READERS; ++reader) {
        threads.emplace_back([&, reader] {
            auto& suite = *suites[static_cast<std::size_t>(reader + 1) % suites.size()];
            for (int r = 0; r < ROUNDS; ++r) {
                meet.arrive_and_wait();
                for (int i = 0; i < READS; ++i) {
                    if (auto text = suite.string("shared"); text && !isWhole(*text)) ++bad;
                    if (suite.integer("shared")) ++bad;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(failedWrites.load(), 0);
    for (int w = 0; w < WRITERS; ++w) {
        EXPECT_EQ(suites[0]->integer("own." + std::to_string(w)), ROUNDS - 1);
    }
    auto last = suites[0]->string("shared");
    ASSERT_TRUE(last);
    EXPECT_TRUE(isWhole(*last));
}

TEST(SuiteThreads, OneSQLiteConnectionSharedByThreads) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "threads.sqlite");
    ASSERT_TRUE(suite);
    hammer({suite});
}

TEST(SuiteThreads, ThreadsOpeningOneFileTogetherShareOneConnection) {
    test::ScratchDirectory dir;
    std::vector<std::shared_ptr<DefaultsSuite>> suites(4);
    std::vector<std::thread> openers;
    for (auto& suite : suites) {
        openers.emplace_back([&] { suite = SQLiteDefaultsSuite::open(dir.path() / "threads.sqlite"); });
    }
    for (auto& t : openers) t.join();
    ASSERT_TRUE(suites[0]);
    for (const auto& suite : suites) EXPECT_EQ(suite, suites[0]);
    hammer(suites);
}

TEST(SuiteThreads, InMemorySharedByThreads) {
    hammer({std::make_shared<InMemoryDefaultsSuite>()});
}

// One thread's change waits at a gate that opens only after the others have
// given up: they wait for the connection the busy timeout (5 s, the bound
// being shown), as a process waits for another's write lock, and then fail
// as they would then: the update says the database is locked, the read
// answers none, the write false.
TEST(SuiteThreads, AThreadStuckInAChangeHoldsTheOthersOnlyForTheBusyTimeout) {
    using Clock = std::chrono::steady_clock;
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "threads.sqlite");
    ASSERT_TRUE(suite && suite->setString("k", "before"));

    std::promise<void> entered;
    std::promise<void> letGo;
    std::thread stuck([&, gate = letGo.get_future()] {
        EXPECT_TRUE(suite->update("k", [&](auto) {
            entered.set_value();
            gate.wait();
            return std::optional<DefaultsValue>(std::string("stuck's"));
        }));
    });
    entered.get_future().wait();

    struct Outcome {
        bool ok = false;
        std::string problem;
        Clock::duration waited{};
    };
    auto timed = [](auto use) {
        return std::async(std::launch::async, [use] {
            const auto start = Clock::now();
            Outcome outcome = use();
            outcome.waited = Clock::now() - start;
            return outcome;
        });
    };
    auto update = timed([&] {
        Outcome outcome;
        outcome.ok = suite->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("other's")); },
                                   &outcome.problem);
        return outcome;
    });
    auto read = timed([&] { return Outcome{suite->value("k").has_value(), {}, {}}; });
    auto write = timed([&] { return Outcome{suite->setString("other", "written"), {}, {}}; });
    // Far past the bound: a wait without one is let go by hand, and fails.
    const auto bound = Clock::now() + std::chrono::minutes(1);
    bool allGaveUp = true;
    for (auto* use : {&update, &read, &write}) {
        allGaveUp = use->wait_until(bound) == std::future_status::ready && allGaveUp;
    }
    letGo.set_value();
    stuck.join();
    EXPECT_TRUE(allGaveUp) << "a thread waited for the connection past the busy timeout";

    const Outcome outcomes[] = {update.get(), read.get(), write.get()};
    for (const auto& outcome : outcomes) {
        EXPECT_FALSE(outcome.ok);
        EXPECT_GE(outcome.waited, std::chrono::seconds(5)) << "it did not wait";
    }
    EXPECT_EQ(outcomes[0].problem, "database is locked");
    // The stuck change went on to its commit, and the others wrote nothing.
    EXPECT_EQ(suite->string("k"), "stuck's");
    EXPECT_FALSE(suite->value("other"));
}

}  // namespace
}  // namespace horavo
