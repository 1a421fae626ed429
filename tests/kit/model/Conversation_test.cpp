/*
 * Checks how a Conversation derives its tab title, decodes from and encodes to JSON, and compares
 * and hashes, and how an ExecuteToolBody is written out. Conversations go through the helpers from
 * ServerCoding.h, whereas tool bodies go to a default JSONEncoder. Expected JSON is compared as
 * exact text, so a change in key order, spacing or date precision fails here.
 */
#include "kit/model/Conversation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/kit/model/ServerCoding.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

TEST(Conversation, TabTitle) {
    struct Case {
        std::optional<std::string> title;
        std::string tab;
    };
    // Splitting at each space keeps empty parts, and more than three parts become the first three,
    // joined by spaces, plus "...". Four spaces give five empty parts, hence two spaces and the
    // dots; "a b c " has a fourth, empty part after its last space. Length alone never shortens a
    // title.
    const Case cases[] = {
        {std::nullopt, "New chat"},
        {"", "New chat"},
        {"Plan my week", "Plan my week"},
        {"Plan my whole week", "Plan my whole..."},
        {"Plan my whole week ahead", "Plan my whole..."},
        {"    ", "  ..."},
        {"a  b c", "a  b..."},
        {"a b c ", "a b c..."},
        {" ", " "},
        {std::string(5000, 'x'), std::string(5000, 'x')},
        {"one\ttwo\tthree\tfour", "one\ttwo\tthree\tfour"},  // only U+0020 splits
        {"Plán můj celý týden", "Plán můj celý..."},
    };
    for (const auto& c : cases) {
        Conversation conversation{"c1", c.title};
        EXPECT_EQ(conversation.tabTitle(), c.tab) << c.title.value_or("(none)");
    }
}

TEST(Conversation, DecodesLeniently) {
    const auto full = decode<Conversation>(
        R"({"id":"c1","title":"Plan","updatedAt":"2025-01-01T00:00:00Z","createdAt":1735689600000,"userId":"u1",)"
        R"("messages":[{"role":"user"}]})");
    // An ISO string and a millisecond number decode to the same instant, and the extra userId and
    // messages keys are ignored.
    EXPECT_EQ(full, (Conversation{"c1", "Plan", Date::fromMs(1735689600000), Date::fromMs(1735689600000)}));
    EXPECT_EQ(encode(full),
              R"({"createdAt":"2025-01-01T00:00:00.000Z","id":"c1","title":"Plan","updatedAt":"2025-01-01T00:00:00.000Z"})");

    const auto bare = decode<Conversation>(R"({"id":"c2","title":null,"updatedAt":null})");
    EXPECT_EQ(bare, Conversation{"c2"});
    EXPECT_EQ(encode(bare), R"({"id":"c2"})");
    EXPECT_EQ(hashValue(bare), hashValue(Conversation{"c2"}));
    // An empty title is a different value from no title, although both show as "New chat" on the
    // tab.
    EXPECT_NE(hashValue(bare), hashValue(Conversation{"c2", ""}));

    const auto list = decode<std::vector<Conversation>>(R"([{"id":"a"},{"id":"b","title":"B"}])");
    EXPECT_EQ(list, (std::vector<Conversation>{{"a"}, {"b", "B"}}));

    // An optional field may be absent or null, but a wrong type throws instead of being dropped,
    // and id must be a string.
    for (const char* bad : {R"({"title":"x"})", R"({"id":null})", R"({"id":5})", R"({"id":"c","title":5})",
                            R"({"id":"c","createdAt":"yesterday"})", R"({"id":"c","updatedAt":true})", R"([])"})
        EXPECT_THROW(decode<Conversation>(bad), DecodingError) << bad;
}

TEST(ExecuteToolBody, KeysInOrderAndArgsAsTheValue) {
    const JSONEncoder plain;
    // The body keys keep the order toolName, args, timezone, while the keys inside args come out
    // sorted, not as inserted here.
    JSONValue::Object args{{"taskId", "t1"}, {"minutes", 30}, {"tags", JSONValue::Array{true, nullptr, 1.5}}};
    EXPECT_EQ(plain.encode(ExecuteToolBody{"startTimer", JSONValue(args), "Europe/Prague"}),
              R"({"toolName":"startTimer","args":{"minutes":30,"tags":[true,null,1.5],"taskId":"t1"},)"
              R"("timezone":"Europe/Prague"})");
    EXPECT_EQ(plain.encode(ExecuteToolBody{"listTasks", JSONValue(), ""}),
              R"({"toolName":"listTasks","args":null,"timezone":""})");
    EXPECT_EQ(plain.encode(ExecuteToolBody{"echo", JSONValue("hi"), "UTC"}),
              R"({"toolName":"echo","args":"hi","timezone":"UTC"})");

    // A non-finite number is refused, never sent as null.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), double(INFINITY), -double(INFINITY)}) {
        EXPECT_THROW(plain.encode(ExecuteToolBody{"t", JSONValue(JSONValue::Object{{"n", bad}}), "UTC"}),
                     EncodingError);
        EXPECT_THROW(plain.encode(ExecuteToolBody{"t", JSONValue(bad), "UTC"}), EncodingError);
    }
}

}  // namespace
}  // namespace horavo
