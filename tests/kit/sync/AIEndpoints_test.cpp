// What the AI subscription endpoints do beyond the endpoint table: caller
// bodies that JSON cannot hold, and replies of the wrong shape.

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/kit/sync/EndpointsFixture.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;

// A complete period that decodes as an AIPeriod, so where the replies below wrap it wrongly, the
// fault lies in the shape around it and not in the period itself.
const char* const PERIOD_JSON =
    R"({"id":"srv-7","name":"Chat","price":20,"currency":"USD","startsAt":1735689600000,"billingKind":"one_off"})";

class AIEndpoints : public test::EndpointTest {};

// The server would answer any request with a valid period, so the exceptions can only come from
// the client, and the final count of zero shows that neither create nor update sent anything.
TEST_F(AIEndpoints, BodiesWithNumbersJSONCannotHoldFailBeforeSending) {
    server.otherwise([](const test::RecordedRequest&) { return Reply::json(std::string(R"({"period":)") + PERIOD_JSON + "}"); });
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The same fault sits at different depths and in both value types: bare, inside a JSONValue
    // object or nested array, and inside an AnyValue list or map. The last body pairs a valid note
    // with raw bytes, so one bad entry fails the whole body.
    const std::vector<APIClient::Body> bad = {
        {{"price", nan}},
        {{"metrics", AnyValue(JSONValue(JSONValue::Object{{"trackedHours", inf}}))}},
        {{"x", AnyValue(JSONValue(JSONValue::Array{1, JSONValue::Array{-inf}}))}},
        {{"list", AnyValue(AnyValue::List{AnyValue(JSONValue(nan))})}},
        {{"map", AnyValue(AnyValue::Map{{"k", AnyValue(JSONValue(nan))}})}},
        {{"note", "ok"}, {"bytes", AnyValue(AnyValue::Bytes{1, 2})}},
    };
    for (const auto& body : bad) {
        EXPECT_THROW(run(client.createAIPeriod(body)), EncodingError);
        EXPECT_THROW(run(client.updateAIPeriod("p1", body)), EncodingError);
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // A JSONValue that can be written goes out as the JSON it holds, and the
    // server's period is the result even though it differs from what was sent.
    APIClient::Body good{{"metrics", AnyValue(JSONValue(JSONValue::Object{{"trackedHours", 1.5}, {"none", nullptr}}))},
                         {"endsAt", AnyValue()}};
    const AIPeriod created = run(client.createAIPeriod(good));
    EXPECT_EQ(created.id, "srv-7");
    // Keys are written in sorted order, and both kinds of null, the empty AnyValue and the
    // JSONValue nullptr, go out as null instead of being dropped.
    EXPECT_EQ(server.requests().back().body, R"({"endsAt":null,"metrics":{"none":null,"trackedHours":1.5}})");
}

TEST_F(AIEndpoints, RepliesOfTheWrongShapeAreDecodingFailures) {
    using A = asio::awaitable<void>;
    const APIError unexpected(APIError::Kind::decoding, 200, "Unexpected response from server");
    struct Case {
        const char* method;
        const char* path;
        Reply reply;
        std::function<A()> call;
    };
    // A list without its envelope, a period without its envelope and an object lacking required
    // members all fail alike. In the third case one complete period does not save the list,
    // because the second element has only an id. The coroutine lambdas are stored here, so their
    // captures outlive the calls.
    const Case cases[] = {
        {"GET", "/api/ai-subscriptions/presets", Reply::json(R"({"presets":[]})"),
         [&]() -> A { (void)co_await client.aiPresets(); }},
        {"GET", "/api/ai-subscriptions/periods", Reply::json(std::string("[") + PERIOD_JSON + "]"),
         [&]() -> A { (void)co_await client.aiPeriods(); }},
        {"GET", "/api/ai-subscriptions/periods", Reply::json(std::string(R"({"periods":[)") + PERIOD_JSON + R"(,{"id":"x"}]})"),
         [&]() -> A { (void)co_await client.aiPeriods(); }},
        {"POST", "/api/ai-subscriptions/periods", Reply::json(PERIOD_JSON),
         [&]() -> A { (void)co_await client.createAIPeriod(APIClient::Body{}); }},
        {"GET", "/api/ai-subscriptions/analytics", Reply::json(R"({"viewCurrency":"EUR"})"),
         [&]() -> A { (void)co_await client.aiAnalytics("EUR"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.on(c.method, c.path, c.reply);
        EXPECT_EQ(failure(c.call), unexpected);
    }
}

}  // namespace
}  // namespace horavo
