/*
 * Eight threads ask for the same currency formatter at the same moment, and the test checks that
 * they all receive one object and correct text.
 */
#include "kit/model/Money.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/CurrentLocale.h"

namespace horavo {
namespace {

TEST(MoneyThreadsTest, ThreadsAskingForANewCurrencyAtOnceShareOneFormatter) {
    text::setLocaleProvider([] { return std::string("en_US"); });
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<const Money::CurrencyFormatter*> formatters(THREADS);
    std::vector<std::string> texts(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            // Holds each thread until all eight have arrived, so that their lookups collide.
            start.arrive_and_wait();
            formatters[i] = &Money::detail::formatter("DKK");
            for (int n = 0; n < 50; ++n) texts[i] = Money::format(1234.5 + n, "dkk");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(formatters[i], formatters[0]);
        // Each round overwrites the text, so the last one remains: 1234.5 + 49 = 1283.5.
        EXPECT_EQ(texts[i], "DKK\u00A01,283.50");
    }
    text::setLocaleProvider({});
}

}  // namespace
}  // namespace horavo
