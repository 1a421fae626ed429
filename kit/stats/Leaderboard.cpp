/*
 * Turns a kind of period and a day key into what a leaderboard screen shows: the period's bounds,
 * the key of a neighbouring period, the texts and the ranked rows. The text functions and rows
 * take the answer of isCurrent as a flag and do not check it against the key, so a caller must
 * work it out for the same range and day. bounds gives both the week label and the window that
 * limits live time. No state is kept between calls.
 */
#include "kit/stats/Leaderboard.h"

#include <algorithm>

#include "kit/model/Saturating.h"
#include "kit/model/Time.h"
#include "platform/text/TextCompare.h"

namespace horavo::Leaderboard {
namespace {

constexpr std::string_view RIGHT_QUOTE = "\u2019";
constexpr std::string_view EN_DASH = "\u2013";

}  // namespace

bool isCurrent(LeaderboardRange range, std::string_view day, std::string_view today, const DayCalc& calc) {
    const auto a = calc.dateFromKey(day);
    const auto b = calc.dateFromKey(today);
    if (!a || !b) return text::textEqual(day, today);
    switch (range) {
        case LeaderboardRange::day: return text::textEqual(day, today);
        // Both days are taken back to the first day of their week, so two days of a week that
        // spans New Year still match.
        case LeaderboardRange::week: return calc.dayKey(calc.startOfWeek(*a)) == calc.dayKey(calc.startOfWeek(*b));
        // The year is part of the pattern, so February 2024 and February 2025 differ.
        case LeaderboardRange::month: return calc.format(*a, "yyyy-MM") == calc.format(*b, "yyyy-MM");
    }
    return false;
}

Bounds bounds(LeaderboardRange range, std::string_view day, const DayCalc& calc, int64_t now) {
    const Date d = calc.dateFromKey(day).value_or(calc.startOfDay(Date::fromMs(now)));
    switch (range) {
        case LeaderboardRange::day: return {calc.startOfDay(d), calc.endOfDay(d)};
        case LeaderboardRange::week: return {calc.startOfWeek(d), calc.endOfWeek(d)};
        case LeaderboardRange::month: return {calc.startOfMonth(d), calc.endOfMonth(d)};
    }
    return {calc.startOfDay(d), calc.endOfDay(d)};
}

std::string step(LeaderboardRange range, std::string_view day, int64_t direction, const DayCalc& calc, int64_t now) {
    const Date d = calc.dateFromKey(day).value_or(Date::fromMs(now));
    switch (range) {
        case LeaderboardRange::day: return calc.dayKey(calc.addDays(d, direction));
        // Seven days keep the weekday, so the result is a day inside the neighbouring week and not
        // its first day. The product saturates, so an extreme direction cannot overflow.
        case LeaderboardRange::week: return calc.dayKey(calc.addDays(d, saturatingMul(direction, 7)));
        case LeaderboardRange::month: return calc.dayKey(calc.addMonths(d, direction));
    }
    return calc.dayKey(d);
}

// The keys are compared as texts without being parsed, which relies on day keys sorting in date
// order. Equal keys give `day`.
std::string pick(std::string_view day, std::string_view today) {
    return std::string(text::textLess(today, day) ? today : day);
}

std::string_view noun(LeaderboardRange range) { return rawValue(range); }

std::string title(LeaderboardRange range, bool isCurrent) {
    if (!isCurrent) return "Leaderboard";
    switch (range) {
        case LeaderboardRange::day: return "Today" + std::string(RIGHT_QUOTE) + "s leaderboard";
        case LeaderboardRange::week: return "This week" + std::string(RIGHT_QUOTE) + "s leaderboard";
        case LeaderboardRange::month: return "This month" + std::string(RIGHT_QUOTE) + "s leaderboard";
    }
    return "Leaderboard";
}

std::string subtitle(LeaderboardRange range, bool isCurrent, bool anyoneLive) {
    const std::string n(noun(range));
    if (!isCurrent) return "How the grind looked that " + n;
    if (anyoneLive) return "Live times, updating as people track";
    const std::string who = "Who" + std::string(RIGHT_QUOTE) + "s grinding the most ";
    // Only the day needs its own word; the other nouns follow "this".
    return n == "day" ? who + "today" : who + "this " + n;
}

std::string yourLabel(LeaderboardRange range, bool isCurrent) {
    if (!isCurrent) return "You that " + std::string(noun(range));
    switch (range) {
        case LeaderboardRange::day: return "Your today";
        case LeaderboardRange::week: return "Your week";
        case LeaderboardRange::month: return "Your month";
    }
    return {};
}

std::string periodLabel(LeaderboardRange range, std::string_view day, bool isCurrent, const DayCalc& calc,
                        int64_t now) {
    const Date d = calc.dateFromKey(day).value_or(Date::fromMs(now));
    switch (range) {
        case LeaderboardRange::day: return isCurrent ? "Today" : calc.format(d, "EEE d MMM");
        case LeaderboardRange::week: {
            if (isCurrent) return "This week";
            const Bounds week = bounds(range, day, calc, now);
            // The month number is enough without the year, because the two ends of one week lie
            // only days apart.
            const bool sameMonth =
                calc.calendar.components(week.start).month == calc.calendar.components(week.end).month;
            if (sameMonth) return calc.format(week.start, "d") + std::string(EN_DASH) + calc.format(week.end, "d MMM");
            return calc.format(week.start, "d MMM") + " " + std::string(EN_DASH) + " " + calc.format(week.end, "d MMM");
        }
        case LeaderboardRange::month: return isCurrent ? "This month" : calc.format(d, "MMM yyyy");
    }
    return {};
}

std::vector<Row> rows(const std::vector<LeaderboardEntry>& entries, LeaderboardRange range, std::string_view day,
                      bool isCurrent, std::optional<std::string_view> me, int64_t now, const DayCalc& calc) {
    // Worked out once for all rows. It limits only the live part; todayMs is taken from the entry
    // as it is.
    const Bounds period = bounds(range, day, calc, now);
    std::vector<Row> out;
    for (const LeaderboardEntry& entry : entries) {
        // The server's order is the ranking; a member tracking now counts in the current period.
        if (!(entry.todayMs > 0 || (isCurrent && entry.startTime))) continue;
        Row row;
        row.entry = entry;
        // Counted from the rows kept so far, so a skipped entry leaves no hole: when the second of
        // three is dropped, the third gets rank 2. Equal totals still get different ranks.
        row.rank = static_cast<int64_t>(out.size()) + 1;
        if (isCurrent && entry.startTime) {
            row.isLive = true;
            // The live part is limited to the period, the session is not: for a timer started at
            // 23:00 and seen at 01:00 in the day range, liveMs is one hour and sessionMs two.
            row.liveMs = liveRangeMs(*entry.startTime, now, period.start, period.end);
            row.sessionMs = std::max<int64_t>(saturatingSub(now, *entry.startTime), 0);
        }
        // The rows are not sorted again by this total, so live time can lift it above that of the
        // row before.
        row.totalMs = saturatingAdd(entry.todayMs, row.liveMs);
        row.isYou = me && text::textEqual(*me, entry.userId);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace horavo::Leaderboard
