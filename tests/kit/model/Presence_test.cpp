// Presence, leaderboard and race answers.
#include "kit/model/Presence.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/kit/model/ServerCoding.h"
#include "kit/model/Race.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

// Raw values must match exactly: another case, a trailing space or an unknown word gives no value.
// The arrays below rely on allCases returning day, week, month in that order.
TEST(LeaderboardRange, RawValuesAndLabels) {
    EXPECT_EQ(fromRawValue<LeaderboardRange>("month"), LeaderboardRange::month);
    for (const char* text : {"Month", "", "year", "day "}) EXPECT_EQ(fromRawValue<LeaderboardRange>(text), std::nullopt);
    const auto all = allCases<LeaderboardRange>();
    ASSERT_EQ(all.size(), 3u);
    const char* raws[] = {"day", "week", "month"};
    const char* labels[] = {"Daily", "Weekly", "Monthly"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(rawValue(all[i]), raws[i]);
        EXPECT_EQ(label(all[i]), labels[i]);
    }
}

// Only the two lists are required; the other fields may be missing and then equal those of a
// default-built answer.
TEST(PresenceResponse, MinimalAnswer) {
    const auto answer = decode<PresenceResponse>(R"({"tracking":[],"leaderboard":[]})");
    EXPECT_EQ(answer, PresenceResponse{});
    // Keys are written in alphabetical order and absent fields are left out, not written as null.
    EXPECT_EQ(encode(answer), R"({"leaderboard":[],"tracking":[]})");
}

TEST(PresenceResponse, FullAnswer) {
    const auto answer = decode<PresenceResponse>(R"({
        "tracking": [{"userId":"u1","name":"Ann","taskName":"Write","startTime":1000,"todayMs":5000}],
        "leaderboard": [{"userId":"u1","name":"Ann","todayMs":5000,"startTime":1000,"taskName":"Write"},
                        {"userId":"u2","name":"Bo","todayMs":0,"startTime":null}],
        "day": "2024-01-01", "range": "week", "isToday": true, "isCurrent": false})");
    // The two entry types order their fields differently, which matters for positional
    // initialisation: a tracking entry has taskName, startTime, todayMs, while a leaderboard entry
    // has todayMs, startTime, taskName. The null startTime of "u2" becomes an absent value.
    const PresenceResponse expected{
        {{"u1", "Ann", "Write", 1000, 5000}},
        {{"u1", "Ann", 5000, 1000, "Write"}, {"u2", "Bo", 0}},
        "2024-01-01",
        LeaderboardRange::week,
        true,
        false,
    };
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(decode<PresenceResponse>(encode(answer)), answer);
    EXPECT_EQ(encode(LeaderboardEntry{"u2", "Bo", 0}), R"({"name":"Bo","todayMs":0,"userId":"u2"})");
}

// An optional field may be missing or null, but a value of the wrong type or an unknown range is
// an error and is not read as absent. One faulty entry rejects the whole answer. The task name is
// required in a tracking entry and optional in a leaderboard entry, and a time of 1.5 is refused
// because milliseconds are whole numbers.
TEST(PresenceResponse, StrictParts) {
    EXPECT_EQ(decode<PresenceResponse>(R"({"tracking":[],"leaderboard":[],"range":null})").range, std::nullopt);
    const char* bad[] = {
        R"({"tracking":[]})",
        R"({"leaderboard":[]})",
        R"({"tracking":[],"leaderboard":null})",
        R"({"tracking":[],"leaderboard":[],"range":"year"})",
        R"({"tracking":[],"leaderboard":[],"range":"Week"})",
        R"({"tracking":[],"leaderboard":[],"range":1})",
        R"({"tracking":[],"leaderboard":[],"isToday":"true"})",
        R"({"tracking":[],"leaderboard":[],"day":20240101})",
        R"({"tracking":[{"userId":"u1","name":"Ann","startTime":1000,"todayMs":5000}],"leaderboard":[]})",
        R"({"tracking":[],"leaderboard":[{"userId":"u1","name":"Ann","todayMs":1.5}]})",
        R"({"tracking":[],"leaderboard":[{"userId":"u1","name":"Ann","todayMs":0,"taskName":7}]})",
    };
    for (const char* json : bad) EXPECT_THROW(decode<PresenceResponse>(json), DecodingError) << json;
}

// Equal records must also hash equally, or the sets below would keep duplicates and their sizes
// would be too large.
TEST(PresenceResponse, EqualityAndHashing) {
    const LeaderboardEntry plain{"u1", "Ann", 5000};
    LeaderboardEntry named = plain;
    // An empty task name is a value and differs from having none.
    named.taskName = "";
    EXPECT_NE(plain, named);
    const std::unordered_set<LeaderboardEntry> entries{plain, named, plain};
    EXPECT_EQ(entries.size(), 2u);
    // The third entry swaps the start time and today's total, so it must count as different
    // although it holds the same numbers.
    const std::unordered_set<PresenceEntry> tracking{{"u", "A", "T", 1, 2}, {"u", "A", "T", 1, 2}, {"u", "A", "T", 2, 1}};
    EXPECT_EQ(tracking.size(), 2u);
    const std::unordered_set<LeaderboardRange> ranges{LeaderboardRange::day, LeaderboardRange::day};
    EXPECT_EQ(ranges.size(), 1u);
}

// Users and events are decoded strictly, with the colour as the one optional part of a user. The
// range end is inclusive: seven days of 86,400,000 ms less one give 604799999.
TEST(RaceResponse, DecodesAndFailsAsAWhole) {
    const auto race = decode<RaceResponse>(R"({"from":"2024-01-01","to":"2024-01-07","rangeStart":0,
        "rangeEnd":604799999,"users":[{"id":"u1","name":"Ann","color":"#123456"},{"id":"u2","name":"Bo"}],
        "events":[{"userId":"u1","from":10,"to":20}]})");
    const RaceResponse expected{
        "2024-01-01", "2024-01-07", 0, 604799999, {{"u1", "Ann", "#123456"}, {"u2", "Bo"}}, {{"u1", 10, 20}},
    };
    EXPECT_EQ(race, expected);
    EXPECT_EQ(race.users[1].color, std::nullopt);
    EXPECT_EQ(decode<RaceResponse>(encode(race)), race);
    EXPECT_EQ(encode(RaceResponse::User{"u2", "Bo"}), R"({"id":"u2","name":"Bo"})");

    // Each text has a single fault: an event without its end, a user without a name, a missing
    // rangeEnd, a string in place of a number, and a number in place of a string.
    const char* bad[] = {
        R"({"from":"a","to":"b","rangeStart":0,"rangeEnd":1,"users":[],"events":[{"userId":"u1","from":10}]})",
        R"({"from":"a","to":"b","rangeStart":0,"rangeEnd":1,"users":[{"id":"u1"}],"events":[]})",
        R"({"from":"a","to":"b","rangeStart":0,"users":[],"events":[]})",
        R"({"from":"a","to":"b","rangeStart":"0","rangeEnd":1,"users":[],"events":[]})",
        R"({"from":1,"to":"b","rangeStart":0,"rangeEnd":1,"users":[],"events":[]})",
    };
    for (const char* json : bad) EXPECT_THROW(decode<RaceResponse>(json), DecodingError) << json;

    const std::unordered_set<RaceResponse::Event> events{{"u", 1, 2}, {"u", 1, 2}, {"u", 2, 1}};
    EXPECT_EQ(events.size(), 2u);
    // The colour takes part in equality, so the same user with and without one counts twice, while
    // the repeated entry is dropped.
    const std::unordered_set<RaceResponse::User> users{{"u", "A"}, {"u", "A", "#000000"}, {"u", "A"}};
    EXPECT_EQ(users.size(), 2u);
}

}  // namespace
}  // namespace horavo
