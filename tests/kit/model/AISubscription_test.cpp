/*
 * Decodes literal JSON into subscription periods, presets and analytics, compares the results with
 * values built by hand, and encodes them again. Encoded text can be compared as a string because
 * members come out in ascending name order and absent ones are left out. For optional members null
 * reads like a missing key, while an empty list or map stays distinct from an absent one. Unknown
 * members are dropped, but a wrong kind of value or a missing required member makes the whole
 * decode throw. Equal values must also hash alike.
 */
#include "kit/model/AISubscription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/model/ServerCoding.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

// 2025-01-01T00:00:00Z in milliseconds since the epoch, which is 20,089 days of 86,400,000 ms.
constexpr int64_t JAN_1_2025 = 1735689600000;

// Holds just the six required members. It is a complete object, so tests can place it inside
// arrays and wrappers as it stands.
const char* const MINIMAL_PERIOD =
    R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","startsAt":"2025-01-01T00:00:00Z",)"
    R"("billingKind":"recurring_monthly"})";

// The value MINIMAL_PERIOD must decode to, with the optional members left unset. Change the two
// together, since several tests compare one with the other.
AIPeriod minimalPeriod() {
    AIPeriod p;
    p.id = "p1";
    p.name = "Chat Pro";
    p.price = 20.0;
    p.currency = "USD";
    p.startsAt = Date::fromMs(JAN_1_2025);
    p.billingKind = "recurring_monthly";
    return p;
}

// The member names of a JSON object, ascending.
std::vector<std::string> keysOf(const std::string& json) {
    std::vector<std::string> keys;
    // The results of parse and objectValue are used unchecked, so json must be a valid object. The
    // parsed value is kept in a local because the loop walks an object inside it.
    const auto parsed = JSONValue::parse(json);
    for (const auto& [key, value] : *parsed->objectValue()) keys.push_back(key);
    return keys;
}

TEST(AIPeriod, SixKeyPeriodRoundTripsToExactlyThoseKeys) {
    const auto period = decode<AIPeriod>(MINIMAL_PERIOD);
    EXPECT_EQ(period, minimalPeriod());
    const std::string encoded = encode(period);
    // The text is normalised on the way out: the date gains its milliseconds, and a price of 20.0
    // is written as 20.
    EXPECT_EQ(encoded,
              R"({"billingKind":"recurring_monthly","currency":"USD","id":"p1","name":"Chat Pro","price":20,)"
              R"("startsAt":"2025-01-01T00:00:00.000Z"})");
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"billingKind", "currency", "id", "name", "price", "startsAt"}));

    // Nulls read as missing keys; startsAt as epoch milliseconds is the same instant.
    const auto withNulls = decode<AIPeriod>(
        R"({"id":"p1","presetId":null,"name":"Chat Pro","price":20.0,"currency":"USD","startsAt":1735689600000,)"
        R"("endsAt":null,"depletedAt":null,"billingKind":"recurring_monthly","billingCadence":null,"note":null,)"
        R"("metrics":null,"paidEarningsByCurrency":null,"priceApproxCzk":null})");
    EXPECT_EQ(withNulls, period);
    // Equal values must have equal hashes, or lookups in hash containers would miss them.
    EXPECT_EQ(hashValue(withNulls), hashValue(period));
    EXPECT_EQ(encode(withNulls), encoded);
}

TEST(AIPeriod, FullPeriodDropsUnknownMembersAtAnyDepth) {
    const auto period = decode<AIPeriod>(R"({"id":"p2","presetId":"chat","name":"Chat","price":19.99,
        "currency":"EUR","startsAt":"2025-01-01T00:00:00.000Z","endsAt":"2025-02-01T00:00:00.000Z",
        "depletedAt":1736000000000,"billingKind":"one_off","billingCadence":"monthly","billingEmail":"a@b.c",
        "billingProviderUrl":"https://example.test/billing","note":"work","priceApproxCzk":500,
        "metrics":{"tasksWithTrackedTime":3,"trackedHours":12.5,"eventsInWindow":40,"durationDays":31,
                   "isActive":true,"extra":"m"},
        "paidEarningsByCurrency":{"EUR":100.5,"CZK":0},"userId":"u1"})");
    AIPeriod expected = minimalPeriod();
    expected.id = "p2";
    expected.presetId = "chat";
    expected.name = "Chat";
    expected.price = 19.99;
    expected.currency = "EUR";
    // January has 31 days, so this is 2025-02-01T00:00:00Z, the endsAt of the JSON above.
    expected.endsAt = Date::fromMs(JAN_1_2025 + 31 * DAY_MS);
    expected.depletedAt = Date::fromMs(1736000000000);
    expected.billingKind = "one_off";
    expected.billingCadence = "monthly";
    expected.billingEmail = "a@b.c";
    expected.billingProviderUrl = "https://example.test/billing";
    expected.note = "work";
    expected.priceApproxCzk = 500.0;
    // Filled by position: tasks, tracked hours, events, days and the active flag. A new member in
    // the middle would shift these values.
    expected.metrics = AIPeriodMetrics{3, 12.5, 40, 31, true};
    expected.paidEarningsByCurrency = std::map<std::string, double>{{"CZK", 0.0}, {"EUR", 100.5}};
    EXPECT_EQ(period, expected);
    // The cadence is "monthly" here, yet the period is not recurring, because billingKind alone
    // decides.
    EXPECT_FALSE(period.isRecurring());

    const std::string encoded = encode(period);
    // One unknown member sat inside metrics and the other at the top level, so both depths are
    // covered.
    EXPECT_EQ(encoded.find("extra"), std::string::npos);
    EXPECT_EQ(encoded.find("userId"), std::string::npos);
    EXPECT_EQ(decode<AIPeriod>(encoded), period);
    EXPECT_NE(encoded.find(R"("metrics":{"durationDays":31,"eventsInWindow":40,"isActive":true,)"
                           R"("tasksWithTrackedTime":3,"trackedHours":12.5})"),
              std::string::npos);

    // An empty map is present, not absent.
    const auto emptyMap = decode<AIPeriod>(
        R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","startsAt":"2025-01-01T00:00:00Z",)"
        R"("billingKind":"recurring_monthly","paidEarningsByCurrency":{}})");
    ASSERT_TRUE(emptyMap.paidEarningsByCurrency.has_value());
    EXPECT_TRUE(emptyMap.paidEarningsByCurrency->empty());
    EXPECT_NE(emptyMap, minimalPeriod());
    EXPECT_NE(encode(emptyMap).find(R"("paidEarningsByCurrency":{})"), std::string::npos);
}

TEST(AIPeriod, WrongKindsFailTheWholeReply) {
    // Ends after a comma with the object still open. An entry below adds one faulty member and
    // closes it, so the six required members are not what fails.
    const std::string head =
        R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","startsAt":"2025-01-01T00:00:00Z",)"
        R"("billingKind":"recurring_monthly",)";
    // Three valid members, which leaves the fault to durationDays or isActive.
    const std::string metrics = R"("tasksWithTrackedTime":1,"trackedHours":1,"eventsInWindow":1,)";
    // The faults are a fraction for an integer, a number for a flag, a missing metric, an
    // unreadable date, strings for numbers and an array for a map. The last three entries are
    // whole objects that spoil a required member instead: price as a string, startsAt missing and
    // billingKind null.
    const std::string bad[] = {
        head + R"("metrics":{)" + metrics + R"("durationDays":2.5,"isActive":true}})",
        head + R"("metrics":{)" + metrics + R"("durationDays":2,"isActive":1}})",
        head + R"("metrics":{)" + metrics + R"("durationDays":2}})",
        head + R"("endsAt":"soon"})",
        head + R"("priceApproxCzk":"500"})",
        head + R"("paidEarningsByCurrency":{"EUR":"1"}})",
        head + R"("paidEarningsByCurrency":[]})",
        R"({"id":"p1","name":"Chat Pro","price":"20","currency":"USD","startsAt":0,"billingKind":"x"})",
        R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","billingKind":"x"})",
        R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","startsAt":0,"billingKind":null})",
    };
    for (const auto& json : bad) {
        EXPECT_THROW(decode<AIPeriod>(json), DecodingError) << json;
        // A good period stands before the bad one, so this shows that a bad element fails the list
        // and is not just skipped.
        EXPECT_THROW(decode<AIPeriodsResponse>(R"({"periods":[)" + std::string(MINIMAL_PERIOD) + "," + json + "]}"),
                     DecodingError)
            << json;
        EXPECT_THROW(decode<AIPeriodResponse>(R"({"period":)" + json + "}"), DecodingError) << json;
    }
    // The same wrappers decode with a good period, so the failures above come from the period and
    // not from the text around it.
    EXPECT_EQ(decode<AIPeriodsResponse>(R"({"periods":[)" + std::string(MINIMAL_PERIOD) + "]}").periods,
              std::vector{minimalPeriod()});
    EXPECT_EQ(decode<AIPeriodResponse>(R"({"period":)" + std::string(MINIMAL_PERIOD) + "}").period, minimalPeriod());
    EXPECT_THROW(decode<AIPeriodsResponse>(R"([])"), DecodingError);
    EXPECT_THROW(decode<AIPeriodResponse>(R"({"period":null})"), DecodingError);
}

TEST(AIPeriod, RecurringOnlyForTheExactKind) {
    struct Case {
        const char* kind;
        bool recurring;
    };
    // The comparison is exact, so a different case or a blank on either side is enough to make a
    // kind not recurring.
    const Case cases[] = {
        {"recurring_monthly", true},  {"Recurring_monthly", false}, {"recurring_monthly ", false},
        {"", false},                  {"recurring", false},         {" recurring_monthly", false},
    };
    AIPeriod p = minimalPeriod();
    for (const auto& c : cases) {
        p.billingKind = c.kind;
        EXPECT_EQ(p.isRecurring(), c.recurring) << '"' << c.kind << '"';
    }
}

TEST(AIPeriod, EqualityAndHashIgnoreMapOrderAndZeroSign) {
    const std::string head =
        R"({"id":"p1","name":"Chat Pro","price":20,"currency":"USD","startsAt":"2025-01-01T00:00:00Z",)"
        R"("billingKind":"recurring_monthly",)";
    const auto a = decode<AIPeriod>(head + R"("paidEarningsByCurrency":{"EUR":1.5,"CZK":0.0}})");
    // The map sorts by currency, so the order in the text is lost. -0.0 equals 0.0 but has
    // different bits, so a hash taken straight from the bits would give equal periods different
    // hashes.
    const auto b = decode<AIPeriod>(head + R"("paidEarningsByCurrency":{"CZK":-0.0,"EUR":1.5}})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));

    AIPeriod c = minimalPeriod();
    AIPeriod d = c;
    c.price = 0.0;
    d.price = -0.0;
    c.metrics = AIPeriodMetrics{0, 0.0, 0, 0, false};
    d.metrics = AIPeriodMetrics{0, -0.0, 0, 0, false};
    EXPECT_EQ(c, d);
    // Goes through std::hash, the form that unordered containers use by default.
    EXPECT_EQ(std::hash<AIPeriod>{}(c), std::hash<AIPeriod>{}(d));
    EXPECT_EQ(hashValue(AIAnalytics::MonthPoint{"2025-01", 0.0}), hashValue(AIAnalytics::MonthPoint{"2025-01", -0.0}));
    EXPECT_EQ(hashValue(AIAnalytics::Ranked{"t", "T", 0.0}), hashValue(AIAnalytics::Ranked{"t", "T", -0.0}));
}

TEST(AIPreset, BuiltInFalseIsNotAbsent) {
    const auto presets = decode<std::vector<AIPreset>>(
        R"([{"id":"a","name":"A","isBuiltIn":false},{"id":"a","name":"A"},)"
        R"({"id":"b","name":"B","providerKey":"acme","isBuiltIn":true,"sortOrder":2,"icon":"x"}])");
    // Two entries share the id "a" and both are kept: decoding does not merge duplicates.
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].isBuiltIn, false);
    EXPECT_EQ(presets[1].isBuiltIn, std::nullopt);
    EXPECT_NE(presets[0], presets[1]);
    // Unequal values may share a hash in general. This check pins down that an absent flag and a
    // false one are hashed differently.
    EXPECT_NE(hashValue(presets[0]), hashValue(presets[1]));
    EXPECT_EQ(presets[2], (AIPreset{"b", "B", "acme", true, 2}));
    EXPECT_EQ(encode(presets[0]), R"({"id":"a","isBuiltIn":false,"name":"A"})");
    EXPECT_EQ(encode(presets[1]), R"({"id":"a","name":"A"})");
    EXPECT_EQ(encode(presets[2]), R"({"id":"b","isBuiltIn":true,"name":"B","providerKey":"acme","sortOrder":2})");

    // In turn: a missing name, a number for the flag, a fraction for the sort order, and an object
    // where the list should be.
    for (const char* bad : {R"([{"id":"a"}])", R"([{"id":"a","name":"A","isBuiltIn":0}])",
                            R"([{"id":"a","name":"A","sortOrder":1.5}])", R"({"presets":[]})"})
        EXPECT_THROW(decode<std::vector<AIPreset>>(bad), DecodingError) << bad;
}

std::string analyticsJSON(const std::string& tail) {
    // The tail lands inside the outer object after its last member, so a tail that is not empty
    // must begin with a comma, as in ,"periods":[]. The members note, x, rank, other and
    // generatedAt are unknown to the model and must vanish in decoding.
    return R"({"viewCurrency":"EUR","fxMissingCurrencies":["XYZ"],
        "summary":{"lifetimeSpendInView":240,"currentMonthOverlapSpendInView":20.5,"activeSubscriptions":1,
                   "periodCount":12,"note":"dropped"},
        "cumulativeByMonth":[{"month":"2025-01","totalInView":20,"x":1},{"month":"2025-02","totalInView":40}],
        "spendByMonth":[{"month":"2025-01","totalInView":20}],
        "rankings":{"mostTrackedHours":[{"id":"t1","name":"Write","trackedHours":12.25,"rank":1}],"other":[]},
        "generatedAt":"2025-03-01")" +
           tail + "}";
}

TEST(AIAnalytics, PeriodsAbsentVersusEmptyAndUnknownMembersDropped) {
    const auto absent = decode<AIAnalytics>(analyticsJSON(""));
    const auto empty = decode<AIAnalytics>(analyticsJSON(R"(,"periods":[])"));
    const auto listed = decode<AIAnalytics>(analyticsJSON(R"(,"periods":[)" + std::string(MINIMAL_PERIOD) + "]"));

    // Filled by position, with periods left out at the end and so unset. The four summary numbers
    // are lifetime spend, current month's spend, active subscriptions and period count.
    const AIAnalytics expected{
        "EUR",
        {"XYZ"},
        {240.0, 20.5, 1, 12},
        {{"2025-01", 20.0}, {"2025-02", 40.0}},
        {{"2025-01", 20.0}},
        {{{"t1", "Write", 12.25}}},
    };
    EXPECT_EQ(absent, expected);
    EXPECT_EQ(absent.periods, std::nullopt);
    ASSERT_TRUE(empty.periods.has_value());
    EXPECT_TRUE(empty.periods->empty());
    EXPECT_NE(absent, empty);
    EXPECT_EQ(listed.periods, std::vector{minimalPeriod()});

    // No "periods" member may appear here, whereas the empty list is written as [] below. That
    // keeps the two apart over a round trip.
    EXPECT_EQ(encode(absent),
              R"({"cumulativeByMonth":[{"month":"2025-01","totalInView":20},{"month":"2025-02","totalInView":40}],)"
              R"("fxMissingCurrencies":["XYZ"],"rankings":{"mostTrackedHours":[{"id":"t1","name":"Write",)"
              R"("trackedHours":12.25}]},"spendByMonth":[{"month":"2025-01","totalInView":20}],)"
              R"("summary":{"activeSubscriptions":1,"currentMonthOverlapSpendInView":20.5,"lifetimeSpendInView":240,)"
              R"("periodCount":12},"viewCurrency":"EUR"})");
    EXPECT_NE(encode(empty).find(R"("periods":[])"), std::string::npos);
    EXPECT_EQ(decode<AIAnalytics>(encode(listed)), listed);

    for (const char* missing : {"fxMissingCurrencies", "summary", "rankings", "spendByMonth"}) {
        const auto parsed = JSONValue::parse(analyticsJSON(""));
        // Copies the members, removes one and encodes the rest. The complete text decodes at the
        // top of this test, so the removed member is the cause of the failure.
        JSONValue::Object members = *parsed->objectValue();
        members.erase(missing);
        EXPECT_THROW(decode<AIAnalytics>(JSONValue(members).encodedData()), DecodingError) << missing;
    }
    // periods may be absent, but once present its elements are held to the full rules, and one bad
    // period fails the whole analytics reply.
    EXPECT_THROW(decode<AIAnalytics>(analyticsJSON(R"(,"periods":[{"id":"p"}])")), DecodingError);
}

}  // namespace
}  // namespace horavo
