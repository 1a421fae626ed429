// The normal form of an e-mail address, and where the sign-in calls use it.

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/kit/sync/EndpointsFixture.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;

TEST(NormalizedEmail, TrimsWhiteSpaceAndLowerCasesInTheRootLocale) {
    struct Case {
        std::string typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ann@example.com", "ann@example.com"},
        {"  Ann@Example.COM  ", "ann@example.com"},
        {"\xC2\xA0" "ann@example.com", "ann@example.com"},    // leading no-break space
        {"ann@example.com\n", "ann@example.com"},             // trailing line break
        {"\t Ann@Example.com\r\n", "ann@example.com"},
        {"\xE3\x80\x80" "a@b.c" "\xE2\x80\xA8", "a@b.c"},     // ideographic space, line separator
        {"\xC2\x85" "a@b.c" "\xE2\x80\x83", "a@b.c"},         // next line, em space
        {"\xE2\x80\x8B" "a@b.c", "\xE2\x80\x8B" "a@b.c"},     // zero-width space is not white space
        {"a b@c.d", "a b@c.d"},                               // inner blanks stay
        {"   ", ""},
        {"", ""},
        // Root-locale mapping, not Turkish: capital I is i, dotted capital I
        // is i with a combining dot.
        {"INFO@X.TR", "info@x.tr"},
        {"\xC4\xB0" "nfo@x.tr", "i\xCC\x87" "nfo@x.tr"},
        {"\xC3\x9C" "BER@X.DE", "\xC3\xBC" "ber@x.de"},       // Ü
        {"STRA\xC3\x9F" "E@X.DE", "stra\xC3\x9F" "e@x.de"},   // ß stays
        {"\xCE\x9F\xCE\xA3@x.gr", "\xCE\xBF\xCF\x82@x.gr"},   // ΟΣ: final sigma
    };
    for (const Case& c : cases) EXPECT_EQ(APIClient::normalizedEmail(c.typed), c.expected) << c.typed;
}

class SignIn : public test::EndpointTest {};

TEST_F(SignIn, SignedOutCallsSendTheNormalFormAndNoToken) {
    server.on("POST", "/api/auth/token",
              Reply::json(R"({"token":"fresh","user":{"id":"u1","email":"ann@example.com"}})"));
    server.otherwise([](const test::RecordedRequest&) { return Reply::empty(204); });
    const std::string typed = "\xC2\xA0" "Ann@Example.COM\n";

    for (std::optional<std::string> held : {std::optional<std::string>("held"), std::optional<std::string>()}) {
        client.setToken(held);
        const AuthTokenResponse r = run(client.login(typed, " pw ", "Desk"));
        EXPECT_EQ(r.token, "fresh");
        EXPECT_EQ(client.token(), held);  // unchanged: the caller adopts the new token
        run(client.register_(typed, " pw "));
        run(client.forgotPassword(typed));
    }
    ASSERT_EQ(server.requestCount(), 6u);
    for (const auto& seen : server.requests()) {
        SCOPED_TRACE(seen.target);
        EXPECT_FALSE(seen.header("Authorization"));
        const auto body = JSONValue::parse(seen.body);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["email"] ? *(*body)["email"] : JSONValue(), JSONValue("ann@example.com"));
    }
}

}  // namespace
}  // namespace horavo
