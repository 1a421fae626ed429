/*
 * Checks that billing records survive the trip from server JSON to C++ values and back, and that
 * their equality, hashing, accent colours and status names follow fixed rules. The decode and
 * encode helpers carry each record through the server's JSON form, in which keys are sorted and
 * dates are written as ISO text. sessionJSON and sessionRow describe the same row, once as text
 * and once as a value, and several tests rest on that match. Bad input is expected to throw, not
 * to give a partly filled record.
 */
#include "kit/model/Billing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kit/model/Accent.h"
#include "kit/stats/BillingStatus.h"
#include "tests/kit/model/ServerCoding.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

// Midnight UTC on 1 March 2025 in milliseconds, the same instant as "from" in sessionJSON.
constexpr int64_t MAR_1_2025 = 1740787200000;

// A full row as the server sends it, with a member the record does not name.
std::string sessionJSON(const std::string& extra = "") {
    // Mixes both date forms on purpose: "from" is ISO text and "to" is milliseconds, one hour
    // later. The extra text lands right before the closing brace, so it must begin with its own
    // comma.
    return R"({"id":"e1","from":"2025-03-01T00:00:00.000Z","to":1740790800000,"name":null,"taskId":"t1",
        "taskName":"Write","taskGroup":{"id":"g1","name":"Clients","color":"#00ff00","userId":"u9"},
        "hourlyRate":20,"currency":"CZK","rawDurationMinutes":61,"durationMinutes":60,"earnings":20.0,
        "isPaid":false,"paymentRecordId":"p1","paymentPaidAt":"2025-03-02T10:00:00Z","groupDay":"2025-03-01",
        "groupWeek":"2025-W09","groupMonth":"2025-03","userId":"u1")" +
           extra + "}";
}

// The value that sessionJSON must decode to; change the two together. name stays unset because the
// JSON has null there.
BillingSessionRow sessionRow() {
    BillingSessionRow row;
    row.id = "e1";
    row.from = Date::fromMs(MAR_1_2025);
    row.to = Date::fromMs(MAR_1_2025 + HOUR_MS);
    row.taskId = "t1";
    row.taskName = "Write";
    row.taskGroup = TaskGroupRef{"g1", "Clients", "#00ff00"};
    row.hourlyRate = 20.0;
    row.currency = "CZK";
    row.rawDurationMinutes = 61;
    row.durationMinutes = 60;
    row.earnings = 20.0;
    row.isPaid = false;
    row.paymentRecordId = "p1";
    // One day and ten hours after midnight on 1 March, which is the 2025-03-02T10:00:00Z of the
    // JSON.
    row.paymentPaidAt = Date::fromMs(MAR_1_2025 + DAY_MS + 10 * HOUR_MS);
    row.groupDay = "2025-03-01";
    row.groupWeek = "2025-W09";
    row.groupMonth = "2025-03";
    return row;
}

// Encoding does not reproduce the input text: "to" arrives as 1740790800000 and leaves as
// 2025-03-01T01:00:00.000Z, 20.0 leaves as 20, and the null "name" is left out.
TEST(BillingSessionRow, DecodesAndReencodesWithoutUnknownMembers) {
    const auto row = decode<BillingSessionRow>(sessionJSON());
    EXPECT_EQ(row, sessionRow());
    EXPECT_EQ(row.name, std::nullopt);
    // Unknown members, the nested group's included, are not written back.
    EXPECT_EQ(encode(row),
              R"({"currency":"CZK","durationMinutes":60,"earnings":20,"from":"2025-03-01T00:00:00.000Z",)"
              R"("groupDay":"2025-03-01","groupMonth":"2025-03","groupWeek":"2025-W09","hourlyRate":20,"id":"e1",)"
              R"("isPaid":false,"paymentPaidAt":"2025-03-02T10:00:00.000Z","paymentRecordId":"p1",)"
              R"("rawDurationMinutes":61,"taskGroup":{"color":"#00ff00","id":"g1","name":"Clients"},)"
              R"("taskId":"t1","taskName":"Write","to":"2025-03-01T01:00:00.000Z"})");
    // The text differs from sessionJSON, yet it must decode to an equal row, so nothing the record
    // names is lost.
    EXPECT_EQ(decode<BillingSessionRow>(encode(row)), row);
}

// A listing is decoded as a whole or not at all. An empty list is a valid listing, but a missing
// or null "sessions" is an error, so a malformed answer cannot pass for one without sessions.
TEST(BillingSessionRow, OneBadRowFailsTheWholeListing) {
    const std::string good = sessionJSON();
    EXPECT_EQ(decode<BillingSessionsResponse>(R"({"sessions":[)" + good + "," + good + "]}").sessions.size(), 2u);
    EXPECT_TRUE(decode<BillingSessionsResponse>(R"({"sessions":[]})").sessions.empty());

    // Each replaces one member of an otherwise good row (the later duplicate
    // key does not count, so the bad value goes first).
    struct Case {
        const char* what;
        std::string row;
    };
    // Cuts from the key's opening quote through the first comma or brace after its colon. This
    // works only for a plain value that is not the last member: an object value would be cut in
    // the middle, and for the last member the closing brace would go too.
    auto without = [&](const std::string& key) {
        std::string json = good;
        const auto at = json.find("\"" + key + "\":");
        const auto end = json.find_first_of(",}", json.find(':', at));
        json.erase(at, end - at + 1);
        return json;
    };
    // substr(1) drops the good row's opening brace, giving for example
    // {"isPaid":null,"id":"e1",...}.
    auto with = [&](const std::string& member) { return "{" + member + "," + good.substr(1); };
    const Case cases[] = {
        {"isPaid missing", without("isPaid")},
        {"isPaid null", with(R"("isPaid":null)")},
        {"isPaid as a number", with(R"("isPaid":0)")},
        {"durationMinutes fractional", with(R"("durationMinutes":12.5)")},
        {"hourlyRate as text", with(R"("hourlyRate":"20")")},
        {"earnings as a flag", with(R"("earnings":true)")},
        {"from not a date", with(R"("from":"yesterday")")},
        {"group without name", with(R"("taskGroup":{"id":"g1"})")},
        {"groupWeek missing", without("groupWeek")},
    };
    // Each bad row is tried alone and then behind a good one, which shows that the good row is not
    // returned by itself.
    for (const auto& c : cases) {
        EXPECT_THROW(decode<BillingSessionRow>(c.row), DecodingError) << c.what;
        EXPECT_THROW(decode<BillingSessionsResponse>(R"({"sessions":[)" + good + "," + c.row + "]}"), DecodingError)
            << c.what;
    }
    EXPECT_THROW(decode<BillingSessionsResponse>(R"({})"), DecodingError);
    EXPECT_THROW(decode<BillingSessionsResponse>(R"({"sessions":null})"), DecodingError);
}

// Without a group the colour comes from the task id, so two rows of one task match although their
// own ids differ.
TEST(BillingSessionRow, AccentFollowsTheGroupElseTheTask) {
    BillingSessionRow a = sessionRow();
    a.taskGroup.reset();
    BillingSessionRow b = a;
    b.id = "e2";
    EXPECT_EQ(a.accentHex(), b.accentHex());
    EXPECT_EQ(a.accentHex(), Accent::taskAccentHex("t1"));

    struct Case {
        std::optional<std::string> color;
        std::string expected;
    };
    // A valid group colour is used unchanged, upper case included. An invalid one, such as
    // "#12345" with five digits, or none at all falls back to the preset for the group id, not to
    // the task's colour.
    const Case cases[] = {
        {"#00FF00", "#00FF00"},
        {"green", std::string(Accent::groupAccentHex("g1"))},
        {"#12345", std::string(Accent::groupAccentHex("g1"))},
        {std::nullopt, std::string(Accent::groupAccentHex("g1"))},
    };
    for (const auto& c : cases) {
        a.taskGroup = TaskGroupRef{"g1", "Clients", c.color};
        EXPECT_EQ(a.accentHex(), c.expected) << c.color.value_or("(none)");
    }
}

TEST(BillingTaskRow, OptionalsStayAbsent) {
    const auto row = decode<BillingTaskRow>(
        R"({"id":"b1","taskId":"t1","hourlyRate":500,"currency":"CZK","task":{"id":"t1","name":"Write","x":[1]}})");
    EXPECT_EQ(row, (BillingTaskRow{"b1", "t1", 500.0, "CZK", std::nullopt, BillingTaskRow::TaskInfo{"t1", "Write"}}));
    EXPECT_EQ(row.task->hidden, std::nullopt);
    EXPECT_EQ(encode(row), R"({"currency":"CZK","hourlyRate":500,"id":"b1","task":{"id":"t1","name":"Write"},"taskId":"t1"})");

    // A missing "hidden" is not false: the two task descriptions differ.
    const auto hiddenFalse = decode<BillingTaskRow::TaskInfo>(R"({"id":"t1","name":"Write","hidden":false})");
    EXPECT_EQ(hiddenFalse.hidden, false);
    EXPECT_NE(hiddenFalse, *row.task);

    const auto full = decode<BillingTaskRow>(R"({"id":"b1","taskId":"t1","hourlyRate":12.5,"currency":"EUR",
        "roundingMins":15,"task":{"id":"t1","name":"Write","hidden":true,"taskGroup":{"id":"g","name":"G"}}})");
    EXPECT_EQ(full.roundingMins, 15);
    EXPECT_EQ(full.task->taskGroup, (TaskGroupRef{"g", "G"}));
    EXPECT_EQ(decode<BillingTaskRow>(encode(full)), full);

    // Being optional excuses absence, not a wrong type: a roundingMins of 7.5 or a "hidden" given
    // as text fails the row, as does a task without its name.
    for (const char* bad : {
             R"({"id":"b1","taskId":"t1","currency":"CZK"})",
             R"({"id":"b1","taskId":"t1","hourlyRate":5,"currency":"CZK","roundingMins":7.5})",
             R"({"id":"b1","taskId":"t1","hourlyRate":5,"currency":"CZK","task":{"id":"t1"}})",
             R"({"id":"b1","taskId":"t1","hourlyRate":5,"currency":"CZK","task":{"id":"t1","name":"W","hidden":"no"}})",
         })
        EXPECT_THROW(decode<BillingTaskRow>(bad), DecodingError) << bad;
}

// "No currencies yet" is an empty map and is written as one. Missing, null or an array is an
// error, and so is a currency that lacks one of its five totals.
TEST(BillingSummary, EmptyMapIsPresentAndMissingFails) {
    EXPECT_EQ(decode<BillingSummary>(R"({"byCurrency":{}})"), BillingSummary{});
    EXPECT_EQ(encode(BillingSummary{}), R"({"byCurrency":{}})");
    for (const char* bad : {R"({})", R"({"byCurrency":null})", R"({"byCurrency":[]})",
                            R"({"byCurrency":{"CZK":{"unpaidTotal":1}}})"})
        EXPECT_THROW(decode<BillingSummary>(bad), DecodingError) << bad;

    const auto summary = decode<BillingSummary>(R"({"byCurrency":{
        "EUR":{"unpaidTotal":1.5,"thisWeekTotal":0,"thisMonthTotal":2,"allTimeTotal":10,"allTimePaidTotal":8.5},
        "CZK":{"unpaidTotal":-0.0,"thisWeekTotal":0,"thisMonthTotal":0,"allTimeTotal":0,"allTimePaidTotal":0}}})");
    // The totals stand in the order unpaid, this week, this month, all time, all time paid; empty
    // braces leave them at zero.
    const BillingSummary expected{{{"CZK", {}}, {"EUR", {1.5, 0, 2, 10, 8.5}}}};
    EXPECT_EQ(summary, expected);  // also 0 against -0 in CZK's unpaid total
    EXPECT_EQ(decode<BillingSummary>(encode(summary)), summary);
}

TEST(PaymentRecord, AbsentSessionsDifferFromEmpty) {
    // Left without its closing brace so that each use can append members before closing it.
    const char* base = R"({"id":"p1","paidAt":"2025-03-02T10:00:00Z","totalAmount":40,"totalMinutes":120,
        "currency":"CZK")";
    const auto absent = decode<PaymentRecord>(std::string(base) + "}");
    const auto empty = decode<PaymentRecord>(std::string(base) + R"(,"sessions":[]})");
    EXPECT_EQ(absent.sessions, std::nullopt);
    ASSERT_TRUE(empty.sessions.has_value());
    EXPECT_TRUE(empty.sessions->empty());
    EXPECT_NE(absent, empty);
    EXPECT_NE(hashValue(absent), hashValue(empty));

    // No member and no null for the absent optionals.
    EXPECT_EQ(encode(absent),
              R"({"currency":"CZK","id":"p1","paidAt":"2025-03-02T10:00:00.000Z","totalAmount":40,"totalMinutes":120})");
    EXPECT_EQ(encode(empty),
              R"({"currency":"CZK","id":"p1","paidAt":"2025-03-02T10:00:00.000Z","sessions":[],"totalAmount":40,)"
              R"("totalMinutes":120})");

    const auto full = decode<PaymentRecord>(std::string(base) + R"(,"note":"March","createdAt":1740909600000,
        "eventCount":3,"sessions":[)" + sessionJSON() + "]}");
    EXPECT_EQ(full.note, "March");
    EXPECT_EQ(full.eventCount, 3);
    EXPECT_EQ(full.sessions, std::vector{sessionRow()});
    EXPECT_EQ(decode<PaymentRecord>(encode(full)), full);
    // sessions may be absent, but once present its rows are decoded strictly, and one bad row
    // fails the payment.
    EXPECT_THROW(decode<PaymentRecord>(std::string(base) + R"(,"sessions":[{"id":"e1"}]})"), DecodingError);
}

// 0.0 and -0.0 compare equal but differ in their bits. Equal records must hash alike or unordered
// containers would lose them, so the hash cannot be taken from the raw bits.
TEST(BillingRecords, ZeroAndNegativeZeroAreEqualAndHashAlike) {
    BillingSessionRow a = sessionRow();
    a.earnings = 0.0;
    BillingSessionRow b = a;
    b.earnings = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    EXPECT_EQ(std::hash<BillingSessionRow>{}(a), std::hash<BillingSessionRow>{}(b));

    PaymentRecord p{"p1", Date::fromMs(MAR_1_2025), std::nullopt, 0.0, 0, "CZK"};
    PaymentRecord q = p;
    q.totalAmount = -0.0;
    EXPECT_EQ(p, q);
    EXPECT_EQ(hashValue(p), hashValue(q));

    // The same instant from ISO text and from milliseconds: equal, same hash.
    EXPECT_EQ(hashValue(decode<BillingSessionRow>(sessionJSON())), hashValue(sessionRow()));

    // Amounts are compared exactly, without a tolerance: one hundredth is enough to differ.
    b.earnings = 0.01;
    EXPECT_NE(a, b);
}

// JSON has no form for NaN or infinity, so encoding throws, also when the number sits deep inside
// a map as in the last case.
TEST(BillingRecords, NonFiniteMoneyIsNotWritten) {
    BillingTaskRow row{"b1", "t1", std::numeric_limits<double>::quiet_NaN(), "CZK"};
    EXPECT_THROW(encode(row), EncodingError);
    row.hourlyRate = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encode(row), EncodingError);
    EXPECT_THROW(encode(BillingSummary{{{"CZK", {-INFINITY, 0, 0, 0, 0}}}}), EncodingError);
}

// The raw value is what gets stored or sent and the label is what is shown; they differ in case,
// so "Paid" is a label but no raw value. Lookup is exact, with no trimming or case folding.
// allCases keeps the order unpaid, all, paid.
TEST(BillingStatus, RawValuesAreTheCaseNames) {
    using BillingMath::Status;
    EXPECT_EQ(allCases<Status>(), (std::array{Status::unpaid, Status::all, Status::paid}));
    for (Status s : allCases<Status>()) EXPECT_EQ(fromRawValue<Status>(rawValue(s)), s);
    EXPECT_EQ(rawValue(Status::unpaid), "unpaid");
    EXPECT_EQ(rawValue(Status::all), "all");
    EXPECT_EQ(rawValue(Status::paid), "paid");
    EXPECT_EQ(BillingMath::label(Status::unpaid), "Unpaid");
    EXPECT_EQ(BillingMath::label(Status::all), "All");
    EXPECT_EQ(BillingMath::label(Status::paid), "Paid");
    for (const char* other : {"Paid", "ALL", " unpaid", "", "unpaid "})
        EXPECT_EQ(fromRawValue<Status>(other), std::nullopt) << other;
}

}  // namespace
}  // namespace horavo
