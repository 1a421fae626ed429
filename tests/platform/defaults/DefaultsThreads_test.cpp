// Suites used from many threads at once: one connection shared by threads,
// also when the threads opened the file each for itself. Runs under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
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

void hammer(const std::vector<std::shared_ptr<DefaultsSuite>>& suites) {
    constexpr int WRITERS = 3;
    constexpr int ROUNDS = 150;
    std::atomic<int> writersLeft{WRITERS};
    std::atomic<int> bad{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            auto& suite = *suites[static_cast<std::size_t>(w) % suites.size()];
            for (int r = 0; r < ROUNDS; ++r) {
                if (!suite.setString("shared", valueFor(w, r))) ++failedWrites;
                if (!suite.setInteger("own." + std::to_string(w), r)) ++failedWrites;
            }
            --writersLeft;
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&, reader] {
            auto& suite = *suites[static_cast<std::size_t>(reader + 1) % suites.size()];
            while (writersLeft.load() > 0) {
                if (auto text = suite.string("shared"); text && !isWhole(*text)) ++bad;
                if (suite.integer("shared")) ++bad;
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

}  // namespace
}  // namespace horavo
