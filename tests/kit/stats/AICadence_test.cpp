/*
 * Covers how a cadence is read and labelled, where the period it covers ends in a given time zone,
 * and how an AI period's state and closing instant follow from its dates and metrics. The current
 * instant is passed in as an argument, so the expected values are fixed.
 */
#include "kit/stats/AICadence.h"

#include <gtest/gtest.h>

#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using testing_time::utc;
using testing_time::zone;
using testing_time::at;

// Anything but an exact raw value falls back to monthly. "Weekly" shows this: its capital letter
// makes it unknown, so it gives monthly, and "Monthly" is right only through the same fallback.
TEST(AICadence, RawValuesLabelsAndNormalize) {
    using enum AICadence;
    EXPECT_EQ(allCases<AICadence>(), (std::array{monthly, weekly, quarterly, yearly}));
    const std::pair<AICadence, std::string_view> labels[] = {
        {monthly, "Monthly"}, {weekly, "Weekly"}, {quarterly, "Quarterly"}, {yearly, "Yearly"}};
    for (const auto& [cadence, text] : labels) {
        EXPECT_EQ(label(cadence), text);
        EXPECT_EQ(normalizeCadence(rawValue(cadence)), cadence);
    }
    EXPECT_EQ(normalizeCadence(std::nullopt), monthly);
    EXPECT_EQ(normalizeCadence("weekly"), weekly);
    EXPECT_EQ(normalizeCadence("Monthly"), monthly);
    EXPECT_EQ(normalizeCadence("Weekly"), monthly);
    EXPECT_EQ(normalizeCadence(""), monthly);
}

TEST(AICadence, CoverageEndIsTheLastMillisecondOfTheStartDaysPeriod) {
    const DayCalc prague = zone("Europe/Prague");
    // Santiago moves from -04 to -03 on 3 September 2023, so that month begins and ends at
    // different offsets. The end must use the later one: 23:59:59.999 on 30 September is
    // 02:59:59.999 UTC the next day.
    const DayCalc santiago = zone("America/Santiago");
    // The quarter is the calendar one, so a start on 20 May ends on 30 June. Prague is then two
    // hours ahead of UTC, which puts the last millisecond at 21:59:59.999 UTC.
    EXPECT_EQ(coverageEnd(AICadence::quarterly, at(utc(2025, 5, 20, 12)), prague).ms(),
              utc(2025, 6, 30, 21, 59, 59, 999));
    // 2023-09-03 15:00 (-03); October 1 begins at 00:00 -03.
    EXPECT_EQ(coverageEnd(AICadence::monthly, at(utc(2023, 9, 3, 18)), santiago).ms(),
              utc(2023, 10, 1, 2, 59, 59, 999));
    // Wednesday 2025-03-05: the week ends on Sunday.
    EXPECT_EQ(coverageEnd(AICadence::weekly, at(utc(2025, 3, 5, 10)), prague).ms(), utc(2025, 3, 9, 22, 59, 59, 999));
    // In December Prague is only one hour ahead, hence 22:59:59.999 UTC.
    EXPECT_EQ(coverageEnd(AICadence::yearly, at(utc(2025, 3, 5, 10)), prague).ms(),
              utc(2025, 12, 31, 22, 59, 59, 999));
}

TEST(AIPeriodState, Labels) {
    EXPECT_EQ(label(AIPeriodState::running), "Running");
    EXPECT_EQ(label(AIPeriodState::depleted), "Depleted");
    EXPECT_EQ(label(AIPeriodState::ended), "Ended");
}

// Depletion that has been reached decides first, then the active flag of the metrics, and the end
// date only when there are no metrics. Both dates count as reached at the very instant: an end
// equal to now is ended, one millisecond later is still running.
TEST(AIPeriodState, StateInOrderOfPrecedence) {
    const int64_t now = utc(2025, 3, 5, 12);
    const int64_t day = 86400000;
    const auto period = [](std::optional<int64_t> endsAt, std::optional<int64_t> depletedAt,
                           std::optional<bool> active) {
        AIPeriod p;
        if (endsAt) p.endsAt = at(*endsAt);
        if (depletedAt) p.depletedAt = at(*depletedAt);
        // Without a flag the metrics stay absent altogether, which is what lets the end date
        // decide.
        if (active) p.metrics = AIPeriodMetrics{.isActive = *active};
        return p;
    };
    struct Case {
        AIPeriod period;
        AIPeriodState expected;
        const char* why;
    };
    const Case cases[] = {
        {period(std::nullopt, now - day, true), AIPeriodState::depleted, "depleted in the past, metrics active"},
        {period(std::nullopt, now, std::nullopt), AIPeriodState::depleted, "depleted right now"},
        {period(std::nullopt, now + day, std::nullopt), AIPeriodState::running, "depletion still ahead"},
        {period(now + day, std::nullopt, false), AIPeriodState::ended, "metrics inactive, end ahead"},
        {period(now - day, std::nullopt, true), AIPeriodState::running, "metrics active, end passed"},
        {period(now, std::nullopt, std::nullopt), AIPeriodState::ended, "ends right now"},
        {period(now + 1, std::nullopt, std::nullopt), AIPeriodState::running, "ends a millisecond later"},
        {period(std::nullopt, std::nullopt, std::nullopt), AIPeriodState::running, "no end"},
    };
    for (const Case& c : cases) EXPECT_EQ(periodState(c.period, at(now)), c.expected) << c.why;
}

// The same period is changed step by step, so each check depends on the assignments before it.
TEST(AIPeriodState, WindowClosesAtTheEarliestOfNowEndAndDepletion) {
    const int64_t now = utc(2025, 3, 5, 12);
    const int64_t day = 86400000;
    AIPeriod p;
    EXPECT_EQ(windowCloses(p, at(now)).ms(), now);
    p.endsAt = at(now - day);
    EXPECT_EQ(windowCloses(p, at(now)).ms(), now - day);
    p.depletedAt = at(now - 2 * day);
    EXPECT_EQ(windowCloses(p, at(now)).ms(), now - 2 * day);
    // With both dates in the future, now is the earliest of the three, so the window never closes
    // later than the present.
    p.endsAt = at(now + day);
    p.depletedAt = at(now + 2 * day);
    EXPECT_EQ(windowCloses(p, at(now)).ms(), now);
}

}  // namespace
}  // namespace horavo
