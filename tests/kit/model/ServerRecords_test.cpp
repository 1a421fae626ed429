// Statistics, profile, sign-in and overlap records.
#include <gtest/gtest.h>

#include "kit/model/Auth.h"
#include "tests/kit/model/ServerCoding.h"
#include "kit/model/OverlapInfo.h"
#include "kit/model/Profile.h"
#include "kit/model/Stats.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

// A number written with a fraction of zero, such as 3600000.0, still counts as whole, and the
// unknown key "extra" is ignored.
TEST(StatsResponse, StrictTotals) {
    const auto stats = decode<StatsResponse>(R"({"tasks":[{"taskId":"t1","taskName":"Write","totalTime":7200000,
        "todayTime":3600000.0}],"grandTotal":7200000,"todayTotal":3600000,"extra":true})");
    const StatsResponse expected{{{"t1", "Write", 7200000, 3600000}}, 7200000, 3600000};
    EXPECT_EQ(stats, expected);
    EXPECT_EQ(decode<StatsResponse>(encode(expected)), expected);
    // The largest 64-bit value must appear digit for digit; a detour through double would round it
    // to 9223372036854775808. Negative totals are written unchanged.
    EXPECT_EQ(encode(StatsResponse{{}, -1, INT64_MAX}),
              R"({"grandTotal":-1,"tasks":[],"todayTotal":9223372036854775807})");

    // Totals have no default: missing, null, fractional, quoted and boolean values are all
    // refused, and so is 1e30, which does not fit in 64 bits. A task without its name makes the
    // whole answer fail.
    const char* bad[] = {
        R"({"tasks":[],"grandTotal":0})",
        R"({"tasks":[],"grandTotal":0,"todayTotal":null})",
        R"({"tasks":[],"grandTotal":0.5,"todayTotal":0})",
        R"({"tasks":[],"grandTotal":1e30,"todayTotal":0})",
        R"({"tasks":[],"grandTotal":"5","todayTotal":0})",
        R"({"tasks":null,"grandTotal":0,"todayTotal":0})",
        R"({"tasks":[{"taskId":"t1","totalTime":0,"todayTime":0}],"grandTotal":0,"todayTotal":0})",
        R"({"tasks":[{"taskId":"t1","taskName":"W","totalTime":true,"todayTime":0}],"grandTotal":0,"todayTotal":0})",
    };
    for (const char* json : bad) EXPECT_THROW(decode<StatsResponse>(json), DecodingError) << json;
}

// A missing or null email or displayName becomes an empty text, while a missing id stays absent.
// Only absence is forgiven: a number or boolean in these fields still throws, as does an array in
// place of the object.
TEST(Profile, TextsDefaultToEmpty) {
    struct Case {
        const char* json;
        Profile profile;
    };
    const Case cases[] = {
        {R"({})", Profile{}},
        {R"({"id":null,"email":null,"displayName":null})", Profile{}},
        {R"({"id":"u1","email":"a@b.c","displayName":"Ann"})", Profile{"u1", "a@b.c", "Ann"}},
        {R"({"email":"a@b.c"})", Profile{std::nullopt, "a@b.c", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<Profile>(c.json), c.profile) << c.json;
    for (const char* bad : {R"({"email":5})", R"({"displayName":false})", R"({"id":1})", R"([])"})
        EXPECT_THROW(decode<Profile>(bad), DecodingError) << bad;

    // The two texts are written even when empty, but an absent id is left out, so the output does
    // not mirror an input of "{}".
    EXPECT_EQ(encode(Profile{}), R"({"displayName":"","email":""})");
    EXPECT_EQ(encode(Profile{"u1", "a@b.c", "Ann"}), R"({"displayName":"Ann","email":"a@b.c","id":"u1"})");
}

// The token and the user are required, and a user without an email fails the whole answer.
TEST(AuthTokenResponse, ExpiryIsOptionalAndUserRequired) {
    const auto plain = decode<AuthTokenResponse>(R"({"token":"tok","user":{"id":"u1","email":"a@b.c"}})");
    EXPECT_EQ(plain.token, "tok");
    EXPECT_EQ(plain.expiresAt, std::nullopt);
    EXPECT_EQ(plain.user.id, "u1");
    EXPECT_EQ(plain.user.email, "a@b.c");

    const auto expiring = decode<AuthTokenResponse>(
        R"({"token":"tok","expiresAt":"2024-01-01T00:00:00.000Z","user":{"id":"u1","email":"a@b.c"}})");
    // 1704067200000 ms is midnight UTC on 1 January 2024, the instant in the text. Encoding writes
    // it back as text with three decimals.
    EXPECT_EQ(expiring.expiresAt, Date::fromMs(1704067200000));
    EXPECT_EQ(encode(expiring),
              R"({"expiresAt":"2024-01-01T00:00:00.000Z","token":"tok","user":{"email":"a@b.c","id":"u1"}})");
    // The expiry may also arrive as a number of milliseconds and must then give the same instant.
    EXPECT_EQ(decode<AuthTokenResponse>(R"({"token":"t","expiresAt":1704067200000,"user":{"id":"u","email":"e"}})")
                  .expiresAt,
              Date::fromMs(1704067200000));

    // An expiry that cannot be read, such as "soon", is an error and does not turn into a token
    // without expiry.
    const char* bad[] = {
        R"({"token":"tok"})",
        R"({"token":"tok","user":null})",
        R"({"token":"tok","user":{"id":"u1"}})",
        R"({"user":{"id":"u1","email":"a@b.c"}})",
        R"({"token":"tok","expiresAt":"soon","user":{"id":"u1","email":"a@b.c"}})",
    };
    for (const char* json : bad) EXPECT_THROW(decode<AuthTokenResponse>(json), DecodingError) << json;
}

// The from and to fields are kept as plain text and never parsed, so "not a date" survives a round
// trip. A number in their place is still refused.
TEST(OverlapInfo, AllOptional) {
    EXPECT_EQ(decode<OverlapInfo>(R"({})"), OverlapInfo{});
    const OverlapInfo full{"Write", "draft", "2024-01-01T08:00", "not a date"};
    EXPECT_EQ(decode<OverlapInfo>(R"({"taskName":"Write","name":"draft","from":"2024-01-01T08:00","to":"not a date"})"),
              full);
    EXPECT_EQ(encode(OverlapInfo{}), "{}");
    EXPECT_EQ(decode<OverlapInfo>(encode(full)), full);
    EXPECT_THROW(decode<OverlapInfo>(R"({"from":0})"), DecodingError);
}

}  // namespace
}  // namespace horavo
