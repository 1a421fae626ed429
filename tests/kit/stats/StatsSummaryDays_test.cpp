// The summary's day count against the day keys themselves, over lists large
// and scattered enough to grow the day table several times, and the two ways
// of handing the list in.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kit/model/Fmt.h"
#include "kit/stats/Analytics.h"
#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using namespace testing_time;

TimeEvent entry(int64_t from, int64_t to) {
    return TimeEvent{"e", Date::fromMs(from), Date::fromMs(to), "work", "t", std::nullopt, std::nullopt};
}

// 3,000 entries of 1 to 60 minutes scattered over about 400 days around two
// changes of offset, in no order, and two entries the calendar cannot place.
std::vector<HoravoTask> scattered() {
    std::vector<HoravoTask> tasks(7);
    for (std::size_t i = 0; i < tasks.size(); ++i) tasks[i].id = "t" + std::to_string(i);
    uint64_t seed = 99;
    const int64_t base = utc(2023, 9, 1);
    for (int e = 0; e < 3000; ++e) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t from = base + static_cast<int64_t>((seed >> 11) % static_cast<uint64_t>(400 * DAY_MS));
        const int64_t length = static_cast<int64_t>(seed >> 20) % (60 * MINUTE_MS) + 1;
        tasks[static_cast<std::size_t>(e) % tasks.size()].events.push_back(entry(from, from + length));
    }
    // Year 40000 and later: outside the calendar, one shared day key.
    tasks[1].events.push_back(entry(INT64_C(1200000000000000), INT64_C(1200000000000005)));
    tasks[2].events.push_back(entry(INT64_C(1300000000000000), INT64_C(1300000000000007)));
    return tasks;
}

// The daily average worked out from the day keys of the counted entries.
int64_t referenceAverage(const std::vector<HoravoTask>& tasks, const Analytics::Range& range, const DayCalc& calc) {
    std::set<std::string> keys;
    int64_t total = 0;
    for (const auto& task : tasks) {
        for (const auto& event : task.events) {
            const int64_t counted = range.from && range.to
                                        ? overlapMs(event.from.ms(), event.to.ms(), range.from->ms(), range.to->ms() + 1)
                                        : std::max<int64_t>(event.to.ms() - event.from.ms(), 0);
            if (counted < 1) continue;
            total += counted;
            keys.insert(calc.dayKey(event.from));
        }
    }
    if (total < 1) return 0;
    return static_cast<int64_t>(Fmt::jsRound(static_cast<double>(total) / static_cast<double>(keys.size())));
}

TEST(StatsSummaryDays, CountsEachDayKeyOnceAcrossManyDays) {
    const std::vector<HoravoTask> tasks = scattered();
    for (const char* name : {"Europe/Prague", "America/Santiago", "Australia/Lord_Howe", "Asia/Kathmandu", "UTC"}) {
        SCOPED_TRACE(name);
        const DayCalc calc = zone(name);
        const Analytics::Range all{std::nullopt, std::nullopt, "All time"};
        const Analytics::Range spring{Date::fromMs(utc(2024, 3, 1)), Date::fromMs(utc(2024, 4, 30)), "Spring"};
        for (const auto* range : {&all, &spring}) {
            const auto summary = Analytics::statsSummary(tasks, *range, calc);
            EXPECT_GT(summary.dailyAverageMs, 0);
            EXPECT_EQ(summary.dailyAverageMs, referenceAverage(tasks, *range, calc));
        }
    }
}

// Entries of a second to 20 minutes, one every 7 minutes over a day and a
// quarter each side of a change of offset and one every second near it, in
// no order: 23- and 25-hour days, a midnight skipped, a clock set back
// across midnight (St John's at 00:01 in 2010, so that its day comes back),
// and Apia's skipped day.
TEST(StatsSummaryDays, CountsDaysRightAroundOddChangesOfOffset) {
    const struct {
        const char* zone;
        int64_t changeMs;
    } cases[] = {
        {"Europe/Prague", utc(2024, 3, 31, 1)},     {"Europe/Prague", utc(2024, 10, 27, 1)},
        {"America/St_Johns", utc(2010, 11, 7, 2, 31)}, {"America/St_Johns", utc(2010, 3, 14, 3, 31)},
        {"America/Havana", utc(2024, 11, 3, 5)},    {"America/Havana", utc(2024, 3, 10, 5)},
        {"Pacific/Apia", utc(2011, 12, 30, 10)},
    };
    // Near the change alone, so that a day met only there counts.
    for (const bool wide : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.zone << " " << c.changeMs << (wide ? " wide" : " near"));
            std::vector<int64_t> starts;
            for (int64_t at = c.changeMs - 30 * HOUR_MS; wide && at < c.changeMs + 30 * HOUR_MS; at += 7 * MINUTE_MS + 13) {
                starts.push_back(at);
            }
            for (int64_t at = c.changeMs - 2 * MINUTE_MS; at < c.changeMs + 2 * MINUTE_MS; at += 1000) {
                starts.push_back(at);
            }
            // Late to early, and in no order.
            std::sort(starts.rbegin(), starts.rend());
            for (const bool shuffled : {false, true}) {
                uint64_t seed = 5;
                for (std::size_t i = starts.size(); shuffled && i > 1; --i) {
                    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                    std::swap(starts[i - 1], starts[(seed >> 33) % i]);
                }
                std::vector<HoravoTask> tasks(5);
                for (std::size_t i = 0; i < starts.size(); ++i) {
                    const int64_t length = 1000 + static_cast<int64_t>(i * 7919 % (20 * MINUTE_MS));
                    tasks[i % tasks.size()].events.push_back(entry(starts[i], starts[i] + length));
                }
                const DayCalc calc = zone(c.zone);
                const Analytics::Range all{std::nullopt, std::nullopt, "All time"};
                const Analytics::Range half{Date::fromMs(c.changeMs - 20 * HOUR_MS),
                                            Date::fromMs(c.changeMs + 3 * HOUR_MS), "Around"};
                for (const auto* range : {&all, &half}) {
                    const auto summary = Analytics::statsSummary(tasks, *range, calc);
                    EXPECT_GT(summary.dailyAverageMs, 0);
                    EXPECT_EQ(summary.dailyAverageMs, referenceAverage(tasks, *range, calc)) << shuffled;
                }
            }
        }
    }
}

TEST(StatsSummaryDays, AHandedOverListGivesTheSameSummary) {
    const std::vector<HoravoTask> tasks = scattered();
    const DayCalc calc = zone("Europe/Prague");
    const Analytics::Range all{std::nullopt, std::nullopt, "All time"};
    const auto kept = Analytics::statsSummary(tasks, all, calc);
    std::vector<HoravoTask> copy = tasks;
    const auto handed = Analytics::statsSummary(std::move(copy), all, calc);
    EXPECT_EQ(handed.totals, kept.totals);
    EXPECT_EQ(handed.topTasks, kept.topTasks);
    EXPECT_EQ(handed.totalMs, kept.totalMs);
    EXPECT_EQ(handed.dailyAverageMs, kept.dailyAverageMs);
    ASSERT_EQ(kept.totals.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(kept.totals[i].task, tasks[i]);
}

}  // namespace
}  // namespace horavo
