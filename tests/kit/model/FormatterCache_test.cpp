/*
 * Checks which formatter object a cache hands out and that formatters give right texts under
 * concurrent use. The first test compares addresses: the same pattern and time zone must give the
 * same object, and a change in either must give another. The second formats a grid of zones,
 * patterns and dates on one thread, then has eight threads repeat it and count the texts that
 * differ.
 */
#include "kit/model/FormatterCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/model/DayCalc.h"

namespace horavo {
namespace {

TimeZone zone(const char* name) { return TimeZone::named(name).value_or(TimeZone::utc()); }

TEST(FormatterCache, OneFormatterPerPatternAndZone) {
    FormatterCache cache;
    const Calendar prague(zone("Europe/Prague"));
    const Calendar praguAgain(zone("Europe/Prague"));
    const Calendar almaty(zone("Asia/Almaty"));
    // The reference is kept while later calls add formatters, so the cache must not move or drop
    // an entry when it grows.
    const DateFormatter& first = cache.formatter("HH:mm", prague);
    // The second Prague calendar is a separate object, so the match has to be on the zone and not
    // on the calendar's address.
    EXPECT_EQ(&cache.formatter("HH:mm", praguAgain), &first);
    EXPECT_NE(&cache.formatter("HH:mm", almaty), &first);
    EXPECT_NE(&cache.formatter("HH:mm:ss", prague), &first);
    EXPECT_EQ(first.calendar().timeZone().identifier(), "Europe/Prague");
    EXPECT_EQ(first.locale(), "en_US_POSIX");

    EXPECT_EQ(&FormatterCache::shared(), &FormatterCache::shared());
    EXPECT_EQ(&FormatterCache::shared().formatter("MMM", prague), &FormatterCache::shared().formatter("MMM", prague));
}

// Many threads share the cache's formatters; every text must still be right.
TEST(FormatterCache, SharedFormattersFromEightThreads) {
    const char* zones[] = {"Europe/Prague", "America/Santiago", "Asia/Almaty", "America/Mexico_City"};
    const char* patterns[] = {"yyyy-MM-dd HH:mm", "EEEE, MMMM d, yyyy", "MMM"};
    // Expected texts, made before the threads start.
    std::vector<std::string> expected;
    std::vector<Date> dates;
    // Steps of 7 hours and 1 minute spread 64 dates over about 18 days, from mid-November into
    // December 2023, so hours, weekdays and the month all change.
    for (int i = 0; i < 64; ++i) dates.push_back(Date::fromMs(1700000000000 + i * 7 * HOUR_MS + i * 60000));
    for (const char* z : zones) {
        const DayCalc calc(zone(z));
        // The order zone, pattern, date fixes each text's place in the flat list; the threads must
        // loop in the same order.
        for (const char* p : patterns) {
            for (const Date& d : dates) expected.push_back(calc.format(d, p));
        }
    }

    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Each thread
        // writes its own slot of the counts, so they need no lock.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                size_t at = 0;
                for (const char* z : zones) {
                    const DayCalc calc(zone(z));
                    for (const char* p : patterns) {
                        for (const Date& d : dates) {
                            if (calc.format(d, p) != expected[at++]) ++mismatches[t];
                        }
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_EQ(expected[0], "2023-11-14 23:13");  // 1700000000000 in Prague
}

}  // namespace
}  // namespace horavo
