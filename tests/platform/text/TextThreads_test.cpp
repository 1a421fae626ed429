/*
 * Eight threads use the segmentation, composition, comparison and case functions at once and count
 * wrong answers, so an object shared between threads could show up as a nonzero count. The locale
 * provider is set before they start and cleared after they are joined.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/CurrentLocale.h"
#include "platform/text/TextCompare.h"
#include "platform/text/Unicode.h"

namespace horavo::text {
namespace {

TEST(TextThreadsTest, ThreadsShareNoIteratorOrCollator) {
    setLocaleProvider([] { return std::string("en_US"); });
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int n = 0; n < 100; ++n) {
                const std::string text = "Cafe\u0301 \U0001F468\u200D\U0001F469 " + std::to_string(n);
                // C, a, f, accented e, space, joined pair and space make 7; n = 42 adds two
                // digits, giving 9.
                if (graphemeCount(text) != 7 + std::to_string(n).size()) ++wrong[i];
                if (!textEqual(text, composed(text))) ++wrong[i];
                if (!localizedLess("alice", "Bob") || !localizedLess("bob", "Bob")) ++wrong[i];
                if (uppercased("\u00DF") != "SS") ++wrong[i];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < THREADS; ++i) EXPECT_EQ(wrong[i], 0) << "thread " << i;
    setLocaleProvider({});
}

}  // namespace
}  // namespace horavo::text
