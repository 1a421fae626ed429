// What the billing endpoints put on the wire beyond the endpoint table: the
// per-key rules of the payment body, the listing's query, and amounts that
// JSON cannot hold.

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/kit/sync/EndpointsFixture.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;

// Calls the billing client against a scripted loopback server and compares what reached the wire.
// The fixture registers its replies first, each test then runs client calls to completion, and the
// checks read the last recorded request. Payments are checked through the parsed body, listings
// through the exact query text, and unencodable amounts through the error thrown and a request
// count that stays at zero.
constexpr int64_t MAR_1_2025 = 1740787200000;

class BillingEndpoints : public test::EndpointTest {
protected:
    BillingEndpoints() {
        server.on("POST", "/api/billing/payments", Reply::empty(204));
        server.on("GET", "/api/billing/sessions", Reply::json(R"({"sessions":[]})"));
        server.otherwise([](const test::RecordedRequest&) { return Reply::json("{}"); });
    }

    // The body of the last request, parsed.
    JSONValue lastBody() {
        // The check cannot be a fatal one, because those return nothing and this method returns a
        // value. A body that fails to parse therefore gives a default JSONValue.
        auto parsed = JSONValue::parse(server.requests().back().body);
        EXPECT_TRUE(parsed);
        return parsed.value_or(JSONValue());
    }
};

TEST_F(BillingEndpoints, PaymentNoteOnlyWhenGivenAndNotEmpty) {
    struct Case {
        std::optional<std::string> note;
        std::optional<std::string> sent;
    };
    // Only a missing or zero-length note is left out. The single space and the text with a
    // trailing newline go out untrimmed.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" ", " "}, {"  Paid\n", "  Paid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note.value_or("(none)"));
        // Rebuilt for each case, since the call below takes both by move.
        std::vector<std::string> ids{"e1"};
        std::map<std::string, double> amounts{{"e1", 12.5}};
        run(client.markPaid(std::move(ids), Date::fromMs(MAR_1_2025), c.note, std::move(amounts)));
        const JSONValue body = lastBody();
        const JSONValue* note = body["note"];
        if (c.sent) {
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(*note, JSONValue(*c.sent));
        } else {
            EXPECT_EQ(note, nullptr);  // no key, not a null
        }
        ASSERT_NE(body.objectValue(), nullptr);
        // Three keys are there in each case: eventIds, paidAt and lineAmounts. The note makes
        // four, so an unexpected key would show here.
        EXPECT_EQ(body.objectValue()->size(), c.sent ? 4u : 3u);
        EXPECT_EQ(*body["paidAt"], JSONValue("2025-03-01T00:00:00.000Z"));
    }

    // Nothing to pay still goes out, as an empty array and an empty object.
    std::vector<std::string> none;
    std::map<std::string, double> noAmounts;
    run(client.markPaid(std::move(none), Date::fromMs(0), std::nullopt, std::move(noAmounts)));
    // Compared as text, so this also pins the key order, which is alphabetical here.
    EXPECT_EQ(server.requests().back().body, R"({"eventIds":[],"lineAmounts":{},"paidAt":"1970-01-01T00:00:00.000Z"})");
}

TEST_F(BillingEndpoints, SessionsQuerySendsISOInstantsAndTheRawStatus) {
    struct Case {
        std::optional<Date> from, to;
        BillingMath::Status status;
        std::optional<std::string> group, task;
        const char* query;
    };
    // The expected queries list their keys alphabetically, with colons escaped as %3A. Absent
    // filters leave no key, while an empty group still sends "taskGroupId=". Date{} takes seconds,
    // so a fraction of .0124 is 12.4 ms and goes out as .012.
    const Case cases[] = {
        {std::nullopt, std::nullopt, BillingMath::Status::unpaid, std::nullopt, std::nullopt, "status=unpaid"},
        {std::nullopt, std::nullopt, BillingMath::Status::all, std::nullopt, std::nullopt, "status=all"},
        {std::nullopt, std::nullopt, BillingMath::Status::paid, std::nullopt, std::nullopt, "status=paid"},
        {Date::fromMs(MAR_1_2025), std::nullopt, BillingMath::Status::paid, std::nullopt, std::nullopt,
         "from=2025-03-01T00%3A00%3A00.000Z&status=paid"},
        // Instants keep their milliseconds; a fraction below one rounds to the nearest.
        {std::nullopt, Date{1740787200.0124}, BillingMath::Status::all, std::nullopt, "t1",
         "status=all&taskId=t1&to=2025-03-01T00%3A00%3A00.012Z"},
        {Date::fromMs(-1), Date::fromMs(MAR_1_2025 - 1), BillingMath::Status::unpaid, "", std::nullopt,
         "from=1969-12-31T23%3A59%3A59.999Z&status=unpaid&taskGroupId=&to=2025-02-28T23%3A59%3A59.999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto rows = run(client.billingSessions(c.from, c.to, c.status, c.group, c.task));
        EXPECT_TRUE(rows.empty());
        const auto seen = server.requests().back();
        EXPECT_EQ(seen.path(), "/api/billing/sessions");
        EXPECT_EQ(seen.query(), c.query);
        EXPECT_EQ(seen.body, "");
    }

    // The listing is the response's "sessions"; a bare array is not that response.
    server.on("GET", "/api/billing/sessions", Reply::json("[]"));
    // The cast drops the rows, since only the error matters. The lambda's closure lives until
    // failure() returns, so its captured reference holds while the coroutine runs.
    const APIError e = failure([&]() -> asio::awaitable<void> {
        (void)co_await client.billingSessions(std::nullopt, std::nullopt, BillingMath::Status::all, std::nullopt,
                                              std::nullopt);
    });
    EXPECT_EQ(e, APIError(APIError::Kind::decoding, 200, "Unexpected response from server"));
}

TEST_F(BillingEndpoints, AmountsJSONCannotHoldFailBeforeSending) {
    using A = asio::awaitable<void>;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The coroutines reach client, nan and inf through their closures, so this vector must outlive
    // each run.
    const std::vector<std::function<A()>> calls = {
        [&]() -> A { (void)co_await client.enrollBilling("t1", nan, "CZK"); },
        [&]() -> A { (void)co_await client.enrollBilling("t1", -inf, "CZK"); },
        [&]() -> A { (void)co_await client.updateBilling("b1", inf, std::nullopt); },
        [&]() -> A {
            std::vector<std::string> ids{"e1", "e2"};
            // One good amount beside a bad one: e2 alone must stop the whole payment.
            std::map<std::string, double> amounts{{"e1", 1.0}, {"e2", nan}};
            co_await client.markPaid(std::move(ids), Date::fromMs(0), "n", std::move(amounts));
        },
    };
    for (const auto& call : calls) EXPECT_THROW(run(call()), EncodingError);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace horavo
