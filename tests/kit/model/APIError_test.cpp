/*
 * Checks how an HTTP status and a raw response body become an APIError. The status alone picks the
 * kind, while the body may supply the message and the parsed JSON; HTTPStatus::defaultMessage
 * steps in when the body has no usable text. classify builds the error for an answered request and
 * network the one for a request without an answer, and isMissingRoute is then asked on the
 * finished value. The tests share no state, so their order does not matter.
 */
#include "kit/model/APIError.h"

#include <gtest/gtest.h>

#include "kit/model/HTTPStatus.h"

namespace horavo {
namespace {

using Kind = APIError::Kind;

// Five client codes have fixed texts. Codes from 500 to 599 give the server text with the number,
// and the rest give the general text, which is why 499 and 600 sit just outside both borders. Zero
// and negative numbers are accepted too, so a caller need not check the range first.
TEST(HTTPStatusTexts, DefaultMessages) {
    EXPECT_EQ(HTTPStatus::defaultMessage(400), "Bad request");
    EXPECT_EQ(HTTPStatus::defaultMessage(401), "Unauthorized");
    EXPECT_EQ(HTTPStatus::defaultMessage(403), "Forbidden");
    EXPECT_EQ(HTTPStatus::defaultMessage(404), "Not found");
    EXPECT_EQ(HTTPStatus::defaultMessage(409), "Conflict");
    EXPECT_EQ(HTTPStatus::defaultMessage(500), "Server error (500)");
    EXPECT_EQ(HTTPStatus::defaultMessage(599), "Server error (599)");
    EXPECT_EQ(HTTPStatus::defaultMessage(499), "Request failed (499)");
    EXPECT_EQ(HTTPStatus::defaultMessage(600), "Request failed (600)");
    EXPECT_EQ(HTTPStatus::defaultMessage(0), "Request failed (0)");
    EXPECT_EQ(HTTPStatus::defaultMessage(-1), "Request failed (-1)");
}

TEST(APIErrorClassify, KindFollowsTheStatusWhateverTheBody) {
    // One body for each form that classify tells apart: empty, an object with "error", plain text,
    // HTML, a JSON array, and bytes that are not valid UTF-8.
    const std::string bodies[] = {"", R"({"error":"E"})", "short text", "<html><body>Bad</body></html>",
                                  "[1,2]", "\xff\xfe"};
    // Starts at 200, so even a success status handed to classify yields an error of kind client.
    for (int status = 200; status <= 599; ++status) {
        // 408 and 429 are retryable although they lie in the 4xx range: 429 gives retryable, 404
        // gives client, 503 gives retryable.
        const Kind expected = status == 401                                                 ? Kind::unauthorized
                              : status == 408 || status == 429 || (status >= 500 && status <= 599) ? Kind::retryable
                                                                                             : Kind::client;
        for (const auto& body : bodies) {
            const APIError e = APIError::classify(status, body);
            // ASSERT ends the test at the first mismatch; otherwise one wrong rule could report up
            // to 400 statuses times 6 bodies, 2400 failures.
            ASSERT_EQ(e.kind, expected) << status << " " << body;
            ASSERT_EQ(e.status, status);
            ASSERT_FALSE(e.message.empty());
        }
    }
    EXPECT_EQ(APIError::classify(600, "").kind, Kind::client);
    EXPECT_EQ(APIError::classify(600, "").message, "Request failed (600)");
    EXPECT_EQ(APIError::classify(0, "").kind, Kind::client);
}

// The message is a non-empty "error" string if the body is an object that has one, else the
// trimmed body text, else the default for the status. Blank text, HTML and ill-formed UTF-8 fall
// through to the default. JSON without a usable "error" serves as its own text, so {"error":5} is
// shown as it came.
TEST(APIErrorClassify, MessageFromErrorMemberBodyTextOrDefault) {
    struct Case {
        int status;
        std::string body;
        std::string message;
        bool hasJSON;
        // True just for objects and arrays. A bare string, number or null still parses, so json is
        // set while this stays false.
        bool bodyIsJSON;
    };
    const Case cases[] = {
        {401, R"({"error":"Invalid token"})", "Invalid token", true, true},
        {400, R"({"error":"  spaced  ","code":1})", "  spaced  ", true, true},  // taken unchanged
        {503, "", "Server error (503)", false, false},
        {500, "<!DOCTYPE html><html><body>Oops</body></html>", "Server error (500)", false, false},
        {500, "  \n<html>", "Server error (500)", false, false},
        {422, "  Invalid input\n", "Invalid input", false, false},
        {422, "\t \r\n", "Request failed (422)", false, false},
        {409, R"({"code":7})", R"({"code":7})", true, true},
        {409, R"({"error":""})", R"({"error":""})", true, true},
        {409, R"({"error":5})", R"({"error":5})", true, true},
        {400, R"("bare text")", R"("bare text")", true, false},
        {400, "[1,2]", "[1,2]", true, true},
        {400, "null", "null", true, false},
        {400, "12", "12", true, false},
        {403, "\xff\xfe bad bytes", "Forbidden", false, false},
        {404, "Not here", "Not here", false, false},
    };
    for (const auto& c : cases) {
        const APIError e = APIError::classify(c.status, c.body);
        EXPECT_EQ(e.message, c.message) << c.body;
        EXPECT_EQ(e.json.has_value(), c.hasJSON) << c.body;
        EXPECT_EQ(e.bodyIsJSON, c.bodyIsJSON) << c.body;
        // what() has to show the same text as message, since handlers that know only
        // std::exception read nothing else.
        EXPECT_STREQ(e.what(), e.message.c_str());
    }
    const APIError e = APIError::classify(401, R"({"error":"Invalid token"})");
    EXPECT_EQ(e.json, JSONValue(JSONValue::Object{{"error", "Invalid token"}}));
    // The parsed value loses the quotes that the message keeps, because the message is the raw
    // body text.
    EXPECT_EQ(APIError::classify(400, R"("bare text")").json, JSONValue("bare text"));
}

TEST(APIErrorClassify, TextMessagesHoldFewerThan300Characters) {
    auto repeated = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    EXPECT_EQ(APIError::classify(400, repeated("a", 299)).message, repeated("a", 299));
    EXPECT_EQ(APIError::classify(400, repeated("a", 300)).message, "Bad request");
    // Characters, not bytes: "e" with a combining accent is one character of three bytes.
    const std::string accented = repeated("e\xcc\x81", 299);
    // 299 of these units are 598 code points and 897 bytes and still pass, so neither of those
    // counts is the one limited to 299.
    EXPECT_EQ(APIError::classify(400, accented).message, accented);
    EXPECT_EQ(APIError::classify(400, repeated("e\xcc\x81", 300)).message, "Bad request");
    // Trimming happens before counting.
    EXPECT_EQ(APIError::classify(400, "   " + repeated("a", 299) + "\n\n").message, repeated("a", 299));
    // A long "error" text is taken whole.
    const std::string longError = R"({"error":")" + repeated("x", 1000) + R"("})";
    EXPECT_EQ(APIError::classify(400, longError).message, repeated("x", 1000));
}

// A 404 counts as a missing route unless the "error" member of an object holds one of the texts
// used for missing records. The match is exact: "Task not found" means a record, "task not found"
// a route. The same words in an array, a bare string or another member do not count, and other
// statuses give false whatever the body.
TEST(APIErrorMissingRoute, RouteVersusRecord) {
    struct Case {
        int status;
        std::string body;
        bool missingRoute;
    };
    const Case cases[] = {
        {404, "", true},
        {404, "Cannot GET /api/timer", true},
        {404, "<html>404</html>", true},
        {404, R"({"error":"Task not found"})", false},
        {404, R"({"error":"Not found"})", false},
        {404, R"({"error":"Event not found"})", false},
        {404, R"({"error":"Unauthorized"})", false},
        {404, R"({"error":"task not found"})", true},
        {404, R"({"error":"Route missing"})", true},
        {404, R"({"error":7})", true},
        {404, R"({"message":"Not found"})", true},
        {404, R"(["Not found"])", true},
        {404, R"("Not found")", true},
        {400, R"({"error":"Route missing"})", false},
        {500, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(APIError::classify(c.status, c.body).isMissingRoute(), c.missingRoute) << c.body;
}

TEST(APIErrorClassify, ABodyWithAnIntegerBeyond64BitsIsStillJSON) {
    // A record's 404 must not pass for a missing route because of a long number.
    const APIError e =
        APIError::classify(404, R"({"error":"Task not found","trace":123456789012345678901234567890})");
    EXPECT_EQ(e.message, "Task not found");
    EXPECT_TRUE(e.bodyIsJSON);
    EXPECT_FALSE(e.isMissingRoute());
    // ASSERT, because the next line dereferences json.
    ASSERT_TRUE(e.json);
    EXPECT_EQ((*e.json)["trace"]->doubleValue(), 1.2345678901234568e29);
}

TEST(APIErrorValue, NetworkEqualityAndThrowing) {
    // Without an answer there is no HTTP status, so status is 0 and the missing-route test, which
    // needs 404, is false.
    const APIError n = APIError::network("No response");
    EXPECT_EQ(n.kind, Kind::network);
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.message, "No response");
    EXPECT_FALSE(n.json.has_value());
    EXPECT_FALSE(n.bodyIsJSON);
    EXPECT_FALSE(n.isMissingRoute());

    const APIError a(Kind::client, 400, "m", JSONValue(1), true);
    APIError b = a;
    EXPECT_EQ(a, b);
    // Only json changes here, so the inequality proves that equality compares it, both by value
    // and by presence.
    b.json = JSONValue(2);
    EXPECT_NE(a, b);
    b.json.reset();
    EXPECT_NE(a, b);

    // Thrown by value and caught as a reference to the base, which keeps the derived what() and
    // its message.
    try {
        throw APIError::classify(401, R"({"error":"Invalid token"})");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid token");
    }
}

}  // namespace
}  // namespace horavo
