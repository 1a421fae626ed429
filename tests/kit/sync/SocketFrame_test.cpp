/*
 * Checks the mapping between frame text and SocketFrame values in both directions. The parse tests
 * run tables of raw text through F::parse and compare each result with an expected frame, while
 * the encode tests compare the exact string. Text that is malformed, unsupported or very long must
 * still come back as an ordinary value: Noop, an Open without fields, or a ConnectError carrying
 * the body. One last test feeds encoder output back into the parser, so that the two halves have
 * to agree. The tests share no state and can run in any order.
 */
#include "kit/sync/SocketFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace horavo {
namespace {

using F = SocketFrame;

// A literal that does not parse fails the test and yields a null value, so the caller carries on.
// EXPECT is needed here because the ASSERT macros cannot be used in a function that returns a
// value.
JSONValue json(std::string_view text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JSONValue();
}

F event(std::string name, std::vector<JSONValue> args = {}) { return F::Event{std::move(name), std::move(args)}; }

// The first character picks the engine packet and, after a 4, the second picks the socket packet.
// What follows is ignored for pings, pongs, connects and acks, so "2probe" equals "2" and
// "4317[\"x\"]" is a bare Ack.
TEST(SocketFrameParse, EngineAndSocketPackets) {
    const std::pair<std::string_view, SocketFrame> cases[] = {
        {"", F::Noop{}},
        {"1", F::Close{}},
        {"2", F::Ping{}},
        {"2probe", F::Ping{}},
        {"3", F::Pong{}},
        {"3probe", F::Pong{}},
        {"5", F::Noop{}},
        {"6", F::Noop{}},
        {"9", F::Noop{}},
        {"x", F::Noop{}},
        {"\xc3\xa9", F::Noop{}},
        {"4", F::Noop{}},
        {"40", F::Connect{}},
        {"40{\"sid\":\"abc\"}", F::Connect{}},
        {"40/admin,", F::Connect{}},
        {"40/admin,{\"sid\":\"abc\"}", F::Connect{}},
        {"41", F::Disconnect{}},
        {"41/admin,", F::Disconnect{}},
        {"43", F::Ack{}},
        {"4317[\"x\"]", F::Ack{}},
        {"43 anything", F::Ack{}},
        {"45", F::Noop{}},
        {"451-[\"x\",{\"_placeholder\":true,\"num\":0}]", F::Noop{}},
        {"46", F::Noop{}},
        {"4x", F::Noop{}},
    };
    // The quotes make the empty input visible in a failure message.
    for (const auto& [text, expected] : cases) EXPECT_EQ(F::parse(text), expected) << "'" << text << "'";
}

// Each field is judged alone: one of the wrong type is left unset, while a body that is not a
// complete JSON object leaves them all unset. Numbers are cut toward zero and clamped to int64_t,
// so 10000.9 gives 10000, -5000.9 gives -5000 and 1e300 gives the maximum.
TEST(SocketFrameParse, OpenFrames) {
    const std::pair<std::string_view, F::Open> cases[] = {
        {"0{\"sid\":\"s1\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":20000,\"maxPayload\":1000000}",
         {"s1", 25000, 20000}},
        {"0{}", {}},
        {"0", {}},
        {"0not json", {}},
        {"0[1,2]", {}},
        {"0\"text\"", {}},
        {"0{\"sid\":7,\"pingInterval\":\"10000\",\"pingTimeout\":null}", {}},
        {"0{\"pingInterval\":true,\"pingTimeout\":{}}", {}},
        {"0{\"pingInterval\":10000.9,\"pingTimeout\":-5000.9}", {std::nullopt, 10000, -5000}},
        {"0{\"pingInterval\":1e300,\"pingTimeout\":-1e300}",
         {std::nullopt, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}},
        {"0{\"sid\":\"s\",\"pingInterval\":5", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(F::parse(text), SocketFrame(expected)) << text;
}

// A namespace up to its comma and then an id are skipped before the JSON array is read. In
// "42/admin,17[\"x\",1,...]" both "/admin," and "17" go, "x" becomes the name and the rest the
// arguments. An array that is empty or does not start with a string is a Noop.
TEST(SocketFrameParse, Events) {
    const SocketFrame x = event("x", {JSONValue(1), json("{\"a\":[true,null]}")});
    const std::pair<std::string_view, SocketFrame> cases[] = {
        {"42[\"x\",1,{\"a\":[true,null]}]", x},
        {"42/admin,[\"x\",1,{\"a\":[true,null]}]", x},
        {"4217[\"x\",1,{\"a\":[true,null]}]", x},
        {"42/admin,17[\"x\",1,{\"a\":[true,null]}]", x},
        // Any Unicode number counts as part of the id: Arabic-Indic digits, superscript two, one half.
        {"42\xd9\xa3\xc2\xb2\xc2\xbd[\"x\",1,{\"a\":[true,null]}]", x},
        {"42[\"only\"]", event("only")},
        {"42[\"\"]", event("")},
        {"42[]", F::Noop{}},
        {"42[1,\"x\"]", F::Noop{}},
        {"42{\"x\":1}", F::Noop{}},
        {"42\"x\"", F::Noop{}},
        {"42", F::Noop{}},
        {"42[\"x\",", F::Noop{}},
        {"42/admin[\"x\"]", F::Noop{}},  // a namespace without a comma stays in the body
        {"42[\"x\",NaN]", F::Noop{}},
        {"42\xff[\"x\"]", F::Noop{}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(F::parse(text), expected) << text;
}

// Only a string under "message" in an object is taken out. Otherwise the message is the body as it
// was received, so {"message":5} is kept whole and a bare "44" gives an empty message.
TEST(SocketFrameParse, ConnectErrors) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"44{\"message\":\"m\"}", "m"},
        {"44/admin,{\"message\":\"m\",\"data\":{}}", "m"},
        {"44not json", "not json"},
        {"44{\"message\":5}", "{\"message\":5}"},
        {"44{\"other\":\"m\"}", "{\"other\":\"m\"}"},
        {"44[\"m\"]", "[\"m\"]"},
        {"44", ""},
        {"44\"m\"", "\"m\""},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(F::parse(text), SocketFrame(F::ConnectError{message})) << text;
}

// Nesting this deep would exhaust the stack of a parser that recursed without a limit. The
// brackets are never closed, so the expected results are those of any other invalid body.
TEST(SocketFrameParse, HostileInputStaysBounded) {
    std::string deep = "42[\"x\",";
    for (int i = 0; i < 100000; ++i) deep += '[';
    EXPECT_EQ(F::parse(deep), SocketFrame(F::Noop{}));
    std::string deepOpen = "0" + std::string(100000, '[');
    EXPECT_EQ(F::parse(deepOpen), SocketFrame(F::Open{}));
    std::string deepError = "44" + std::string(100000, '{');
    EXPECT_EQ(F::parse(deepError), SocketFrame(F::ConnectError{deepError.substr(2)}));
    std::string digits = "42" + std::string(100000, '7');
    EXPECT_EQ(F::parse(digits), SocketFrame(F::Noop{}));
    // The length is given because the literal holds a NUL: without it the view would end after
    // "42" and the case would test nothing new.
    EXPECT_EQ(F::parse(std::string_view("42\0[\"x\"]", 8)), SocketFrame(F::Noop{}));
}

// No data and null data differ: the first gives a one-element array, the second an explicit null.
// An array passed as data stays one nested argument and is not spread out.
TEST(SocketFrameEncode, Events) {
    EXPECT_EQ(F::encodeEvent("x"), "42[\"x\"]");
    EXPECT_EQ(F::encodeEvent("x", JSONValue()), "42[\"x\",null]");
    EXPECT_EQ(F::encodeEvent("x", JSONValue(1.5)), "42[\"x\",1.5]");
    EXPECT_EQ(F::encodeEvent("authenticate", json("{\"token\":\"t\\\"1\"}")), "42[\"authenticate\",{\"token\":\"t\\\"1\"}]");
    EXPECT_EQ(F::encodeEvent("x", json("[1,[2,{}]]")), "42[\"x\",[1,[2,{}]]]");
    EXPECT_EQ(F::encodeEvent("é\n"), "42[\"é\\n\"]");
}

// JSON has no NaN or infinity, and "\xff" and a lone "\xc3" are not valid UTF-8. One such value,
// however deep, replaces the whole frame with "42[]", which the parser reads as a Noop.
TEST(SocketFrameEncode, WhatCannotBeEncodedBecomesTheFallback) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(F::encodeEvent("x", JSONValue(nan)), "42[]");
    EXPECT_EQ(F::encodeEvent("x", JSONValue(std::numeric_limits<double>::infinity())), "42[]");
    EXPECT_EQ(F::encodeEvent("x", JSONValue(JSONValue::Array{1, JSONValue::Object{{"n", nan}}})), "42[]");
    EXPECT_EQ(F::encodeEvent("x", JSONValue(std::string("\xff"))), "42[]");
    EXPECT_EQ(F::encodeEvent("\xc3"), "42[]");
}

// -0.25 is exact in binary, so the comparison does not depend on rounding.
TEST(SocketFrameEncode, EncodedEventsParseBack) {
    const JSONValue data = json("{\"a\":[1,\"b\",null,false],\"c\":{\"d\":-0.25}}");
    EXPECT_EQ(F::parse(F::encodeEvent("name", data)), event("name", {data}));
    EXPECT_EQ(F::parse(F::encodeEvent("name")), event("name"));
}

}  // namespace
}  // namespace horavo
