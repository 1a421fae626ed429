/*
 * Checks how chat messages are held in memory, sent as JSON and read back from stored records. A
 * stored record is decoded first, with its parts kept as raw JSON; message() then turns those into
 * typed parts, and json() writes typed parts in the form that is sent. The two directions are not
 * mirror images: states are renamed, error texts are replaced and missing call ids are generated
 * on the way, so the tables pin each direction separately and one test runs both in sequence. The
 * last test covers equality and hashing, where an absent value, a null and an empty string must
 * stay distinct.
 */
#include "kit/chat/ChatMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "kit/model/HoravoJSON.h"
#include "tests/kit/chat/ChatTesting.h"

namespace horavo {
namespace {

using namespace chat_testing;

StoredChatMessage decodeStored(std::string_view text) { return HoravoJSON::decoder().decode<StoredChatMessage>(text); }

// Wraps the number 1 in the given count of arrays, so nested(2) is "[[1]]". The number adds no
// level of its own: the value's depth equals the count, which the depth arithmetic further down
// relies on.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(ChatToolPart, HasResultOnlyForTheThreeFinishedStates) {
    // These are the states that count as finished. An error counts too, since the call is over
    // even though it brought no useful output.
    for (const char* state : {"output-available", "result", "output-error"})
        EXPECT_TRUE(tool("t", "c", state).hasResult()) << state;
    // The state is compared as exact text: a capital letter or a trailing space makes it a
    // different, unfinished state, and unknown states count as unfinished.
    for (const char* state : {"input-streaming", "input-available", "Result", "output-available ", "", "done"})
        EXPECT_FALSE(tool("t", "c", state).hasResult()) << state;
    // The sixth argument is the error text. Leaving out the seventh gives an empty input text, not
    // an absent one.
    EXPECT_EQ(ChatToolPart("t", "c", "result", JSONValue(1), std::nullopt, "e").inputText, "");
}

TEST(ChatMessage, TextJoinsTextPartsOnly) {
    EXPECT_EQ((ChatMessage{"m", "assistant", {}}).text(), "");
    // The tool part sits between the two texts to show that it is skipped and leaves no separator
    // behind: "A" and "B" join to "AB".
    const ChatMessage mixed{
        "m", "assistant", {text("t1", "A"), ChatPart::tool(tool("x", "c", "result")), text(std::nullopt, "B")}};
    EXPECT_EQ(mixed.text(), "AB");
}

TEST(ChatMessage, JSONFormSent) {
    struct Case {
        const char* what;
        std::vector<ChatPart> parts;
        const char* sent;  // the "parts" array, compared as parsed JSON
    };
    // Rules the table pins: "input-streaming" is sent as "input-available" and "result" as
    // "output-available", while other states, even unknown ones, pass unchanged. A missing input
    // is sent as {}, but a missing output is left out. The error text goes out with "output-error"
    // alone, and an absent one becomes "Error" while an empty one stays empty.
    const Case cases[] = {
        {"no parts", {}, "[]"},
        {"text ids are not sent",
         {text("t1", "A"), text(std::nullopt, "B")},
         R"([{"type":"text","text":"A"},{"type":"text","text":"B"}])"},
        {"the example: five members",
         {ChatPart::tool(tool("deleteEvent", "c1", "output-error"))},
         R"([{"type":"tool-deleteEvent","toolCallId":"c1","state":"output-error","input":{},"errorText":"Error"}])"},
        {"streaming goes as available, without its input text",
         {ChatPart::tool(
             tool("listTasks", "c1", "input-streaming", json(R"({"limit":5})"), std::nullopt, std::nullopt, "{\"li"))},
         R"([{"type":"tool-listTasks","toolCallId":"c1","state":"input-available","input":{"limit":5}}])"},
        {"streaming without an input",
         {ChatPart::tool(
             tool("listTasks", "c1", "input-streaming", std::nullopt, std::nullopt, std::nullopt, "{\"li"))},
         R"([{"type":"tool-listTasks","toolCallId":"c1","state":"input-available","input":{}}])"},
        {"result goes as output-available, without its error text",
         {ChatPart::tool(tool("listTasks", "c1", "result", std::nullopt, json(R"({"tasks":[]})"), "boom"))},
         R"([{"type":"tool-listTasks","toolCallId":"c1","state":"output-available","input":{},"output":{"tasks":[]}}])"},
        {"output-available drops its error text",
         {ChatPart::tool(tool("x", "c1", "output-available", json("[1]"), json("2"), "boom"))},
         R"([{"type":"tool-x","toolCallId":"c1","state":"output-available","input":[1],"output":2}])"},
        {"an empty error text is sent as it stands",
         {ChatPart::tool(tool("x", "c1", "output-error", std::nullopt, std::nullopt, ""))},
         R"([{"type":"tool-x","toolCallId":"c1","state":"output-error","input":{},"errorText":""}])"},
        {"an error with its output and text",
         {ChatPart::tool(tool("x", "c1", "output-error", json(R"({"a":1})"), json(R"({"success":false})"), "bad"))},
         R"([{"type":"tool-x","toolCallId":"c1","state":"output-error","input":{"a":1},"output":{"success":false},"errorText":"bad"}])"},
        {"present nulls stay present",
         {ChatPart::tool(tool("x", "c1", "output-available", JSONValue(), JSONValue()))},
         R"([{"type":"tool-x","toolCallId":"c1","state":"output-available","input":null,"output":null}])"},
        {"an empty name and an unknown state",
         {ChatPart::tool(tool("", "", "approved"))},
         R"([{"type":"tool-","toolCallId":"","state":"approved","input":{}}])"},
        {"input-available with an error text drops it",
         {ChatPart::tool(tool("x", "c1", "input-available", json("{}"), std::nullopt, "e"))},
         R"([{"type":"tool-x","toolCallId":"c1","state":"input-available","input":{}}])"},
        {"parts keep their order",
         {text("t", "Hi"), ChatPart::tool(tool("a", "c1", "result")),
          ChatPart::tool(tool("b", "c2", "input-available"))},
         R"([{"type":"text","text":"Hi"},{"type":"tool-a","toolCallId":"c1","state":"output-available","input":{}},)"
         R"({"type":"tool-b","toolCallId":"c2","state":"input-available","input":{}}])"},
    };
    for (const Case& c : cases) {
        const ChatMessage message{"m1", "assistant", c.parts};
        // The whole object is compared, so a member that should have been dropped, such as the
        // streamed input text, fails the case just as a missing one does.
        JSONValue::Object wanted{{"id", "m1"}, {"role", "assistant"}, {"parts", json(c.sent)}};
        EXPECT_EQ(message.json(), JSONValue(wanted)) << c.what;
    }
}

TEST(ChatMessage, JSONRefusesToolValuesTooDeepToSend) {
    // The message adds three levels above a tool's input or output.
    for (bool inOutput : {false, true}) {
        // Of these four depths just the first fits. The message object, its parts array and the
        // part object take three levels, so a value of MAX_JSON_DEPTH - 3 lands exactly on the
        // limit and one level more goes over it.
        for (std::size_t depth : {MAX_JSON_DEPTH - 3, MAX_JSON_DEPTH - 2, MAX_JSON_DEPTH - 1, MAX_JSON_DEPTH}) {
            // Parsing has to accept all four depths, including MAX_JSON_DEPTH itself. The refusal
            // tested here therefore comes from building the message, not from reading the value.
            const JSONValue deep = json(nested(depth));
            ChatToolPart part = tool("x", "c1", "output-available");
            (inOutput ? part.output : part.input) = deep;
            const ChatMessage message{"m1", "assistant", {ChatPart::tool(part)}};
            if (depth + 3 <= MAX_JSON_DEPTH) {
                const JSONValue sent = message.json();
                // Reaching the limit exactly proves that the three added levels are counted right;
                // a looser check would miss an error of one.
                EXPECT_EQ(sent.depth(), MAX_JSON_DEPTH);
                const JSONValue& sentPart = sent["parts"]->arrayValue()->front();
                EXPECT_EQ(*sentPart[inOutput ? "output" : "input"], deep);
            } else {
                // The part itself can be built and held with such a value; the exception comes
                // when the JSON form is asked for, so callers of json() must expect it.
                EXPECT_THROW(message.json(), std::length_error) << depth;
            }
        }
    }
}

TEST(StoredChatMessage, Decoding) {
    // A null content or parts reads as absent, and an unknown member such as createdAt is ignored.
    EXPECT_EQ(decodeStored(R"({"id":"m1","role":"user","content":null,"parts":null,"createdAt":"2025-01-01"})"),
              (StoredChatMessage{"m1", "user", std::nullopt, std::nullopt}));
    // Elements of parts are not checked at this stage: a number and a null are kept as they are.
    // Sorting out unusable ones is left to message(), so one odd part does not make the whole
    // record fail to decode.
    EXPECT_EQ(
        decodeStored(R"({"id":"m1","role":"user","content":"Hi","parts":[1,null,{"type":"text"}]})"),
        (StoredChatMessage{"m1", "user", "Hi", std::vector<JSONValue>{1, JSONValue(), json(R"({"type":"text"})")}}));
    EXPECT_EQ(decodeStored(R"({"id":"m1","role":"user"})"), (StoredChatMessage{"m1", "user"}));

    // The id and role must both be present as strings, and null does not do for the role. Content
    // and parts may be missing, but a value of the wrong type is an error and is not treated as
    // absent.
    for (const char* bad :
         {R"({"id":"m1"})", R"({"role":"user"})", R"({"id":"m1","role":null})", R"({"id":"m1","role":5})",
          R"({"id":5,"role":"user"})", R"({"id":"m1","role":"user","parts":"x"})",
          R"({"id":"m1","role":"user","parts":{}})", R"({"id":"m1","role":"user","content":5})", R"([])", R"("m1")"})
        EXPECT_THROW(decodeStored(bad), DecodingError) << bad;
}

TEST(StoredChatMessage, ReadBack) {
    struct Case {
        const char* stored;
        std::vector<ChatPart> parts;  // tool call ids ANY_UUID: generated
    };
    // Content is a fallback for when parts is missing, null or empty, and an empty content adds no
    // part. Once parts has any element, content is ignored, even if no element is usable. A tool
    // part needs the "tool-" prefix, with the rest as its name, possibly empty. A missing or
    // non-string state becomes "result", and a missing or non-string call id is generated. Stored
    // errorText, inputText and toolName are not read.
    const Case cases[] = {
        {R"({"parts":[],"content":"Hello"})", {text(std::nullopt, "Hello")}},
        {R"({"content":"Hello"})", {text(std::nullopt, "Hello")}},
        {R"({"parts":[],"content":""})", {}},
        {R"({"content":null,"parts":null})", {}},
        {R"({})", {}},
        {R"({"parts":[{"type":"data-x"}],"content":"Hello"})", {}},
        {R"({"parts":[5,{},{"type":5},{"type":"text"},{"type":"text","text":5},{"type":"data-x"},"text",null,[],)"
         R"({"type":"text","text":"kept"},{"type":"Text","text":"no"},{"type":"tool"}],"content":"not used"})",
         {text(std::nullopt, "kept")}},
        {R"({"parts":[{"type":"tool-listTasks"}]})",
         {ChatPart::tool(tool("listTasks", std::string(ANY_UUID), "result"))}},
        {R"({"parts":[{"type":"tool-listTasks","toolCallId":5,"state":7}]})",
         {ChatPart::tool(tool("listTasks", std::string(ANY_UUID), "result"))}},
        {R"({"parts":[{"type":"tool-x","toolCallId":"c1","input":null}]})",
         {ChatPart::tool(tool("x", "c1", "result", JSONValue()))}},
        {R"({"parts":[{"type":"tool-x","toolCallId":"c1","state":"output-error","errorText":"real",)"
         R"("input":{"a":1},"output":[1],"inputText":"{","toolName":"y"}]})",
         {ChatPart::tool(tool("x", "c1", "output-error", json(R"({"a":1})"), json("[1]")))}},
        {R"({"parts":[{"type":"tool-","toolCallId":"c1","state":"approved","output":null}]})",
         {ChatPart::tool(tool("", "c1", "approved", std::nullopt, JSONValue()))}},
        {R"({"parts":[{"type":"text","text":"A"},{"type":"tool-x","toolCallId":"c1"},{"type":"text","text":""}]})",
         {text(std::nullopt, "A"), ChatPart::tool(tool("x", "c1", "result")), text(std::nullopt, "")}},
    };
    for (const Case& c : cases) {
        // The object is copied out because the parsed value is a temporary that ends with this
        // statement; a reference into it would dangle.
        JSONValue::Object object = *json(c.stored).objectValue();
        // The rows leave out id and role, which decoding requires, so they are added here. emplace
        // does not overwrite, so a row that named its own id would keep it and then fail the
        // comparison with "m1".
        object.emplace("id", "m1");
        object.emplace("role", "user");
        // Encoding and decoding again sends each row through the real decoder, so the difference
        // between null and missing members is tested as well.
        const StoredChatMessage stored = decodeStored(JSONValue(object).encodedData());
        std::vector<ChatMessage> read{stored.message()};
        const std::vector<ChatMessage> wanted{{"m1", "user", c.parts}};
        // Must run before the comparison: a generated id differs on each read, while the wanted
        // message holds the ANY_UUID marker in its place.
        matchGeneratedIds(read, wanted);
        EXPECT_EQ(read, wanted) << c.stored;
    }
}

TEST(StoredChatMessage, GeneratedCallIdsAreFreshOnEveryRead) {
    // The stored part has neither a call id nor a state, so both must be filled in by message().
    const StoredChatMessage stored = decodeStored(R"({"id":"m1","role":"assistant","parts":[{"type":"tool-x"}]})");
    const ChatMessage first = stored.message();
    const ChatMessage second = stored.message();
    // The size checks are ASSERTs because the lines below index the first part, which would be
    // undefined on an empty vector.
    ASSERT_EQ(first.parts.size(), 1u);
    ASSERT_EQ(second.parts.size(), 1u);
    const ChatToolPart& a = *first.parts[0].asTool();
    const ChatToolPart& b = *second.parts[0].asTool();
    EXPECT_TRUE(isUUIDText(a.toolCallId)) << a.toolCallId;
    EXPECT_TRUE(isUUIDText(b.toolCallId)) << b.toolCallId;
    // The generated id is not kept in the stored message. Code that has to match a later result to
    // this call must hold on to one read message rather than call message() again.
    EXPECT_NE(a.toolCallId, b.toolCallId);
    EXPECT_EQ(a.state, "result");
    EXPECT_TRUE(a.hasResult());
    EXPECT_FALSE(a.input.has_value());
    EXPECT_FALSE(a.output.has_value());
}

TEST(StoredChatMessage, ReadBackAndSentAgain) {
    // Each part takes a different path. The first has no state, is read as "result" and leaves as
    // "output-available". The second loses its stored error text on reading, so "real" goes out as
    // the default "Error". The third shows a null input surviving both steps, where the absent
    // input of the first becomes {}.
    const StoredChatMessage stored =
        decodeStored(R"({"id":"m1","role":"assistant","parts":[{"type":"tool-a","toolCallId":"c1","output":{"n":1}},)"
                     R"({"type":"tool-b","toolCallId":"c2","state":"output-error","errorText":"real"},)"
                     R"({"type":"tool-c","toolCallId":"c3","input":null}]})");
    EXPECT_EQ(stored.message().json(),
              json(R"({"id":"m1","role":"assistant","parts":[)"
                   R"({"type":"tool-a","toolCallId":"c1","state":"output-available","input":{},"output":{"n":1}},)"
                   R"({"type":"tool-b","toolCallId":"c2","state":"output-error","input":{},"errorText":"Error"},)"
                   R"({"type":"tool-c","toolCallId":"c3","state":"output-available","input":null}]})"));

    // The owner may replace the stored parts before reading the message.
    StoredChatMessage edited = stored;
    // message() works from the parts as they are at the time of the call, so the replacement takes
    // effect without decoding again.
    edited.parts = std::vector<JSONValue>{json(R"({"type":"text","text":"new"})")};
    EXPECT_EQ(edited.message(), (ChatMessage{"m1", "assistant", {text(std::nullopt, "new")}}));
}

TEST(ChatValues, EqualityAndHashingGoFieldByField) {
    // Each field starts with a value that differs from the one it is changed to below. The output
    // is a JSON null, so that clearing it tests null against absent.
    const ChatToolPart base = tool("x", "c1", "output-available", json(R"({"a":1})"), JSONValue(), "e", "{");
    std::vector<ChatToolPart> tools{base};
    // One pass for each field changed in the switch. A field added to ChatToolPart needs its own
    // case and a higher bound here, or a comparison that forgets it would go unnoticed.
    for (int field = 0; field < 7; ++field) {
        ChatToolPart changed = base;
        switch (field) {
            case 0: changed.toolName = "y"; break;
            case 1: changed.toolCallId = "c2"; break;
            case 2: changed.state = "result"; break;
            case 3: changed.input = std::nullopt; break;
            case 4: changed.output = std::nullopt; break;
            case 5: changed.errorText = ""; break;
            case 6: changed.inputText = ""; break;
        }
        tools.push_back(changed);
    }
    std::unordered_set<std::size_t> toolHashes;
    for (const ChatToolPart& t : tools) toolHashes.insert(hashValue(t));
    // The base and its seven variants must give eight different hashes. This asks more than a hash
    // has to promise, since unequal values may collide, but it reveals a field left out of the
    // hash.
    EXPECT_EQ(toolHashes.size(), tools.size());
    for (std::size_t i = 1; i < tools.size(); ++i) EXPECT_NE(tools[i], base) << i;
    // Hashes a separate copy, so a hash that depended on an object's address would fail.
    EXPECT_EQ(hashValue(ChatToolPart(base)), hashValue(base));

    // A null input is not an absent one; an absent text id is not "".
    EXPECT_NE(tool("x", "c", "s", JSONValue()), tool("x", "c", "s"));
    EXPECT_NE(hashValue(tool("x", "c", "s", JSONValue())), hashValue(tool("x", "c", "s")));
    // Picked to be easy to confuse: the same characters split differently between id and text, an
    // absent id beside an empty one, and a tool part whose strings are all empty against an empty
    // text.
    const std::vector<ChatPart> parts{text(std::nullopt, "A"), text("", "A"), text("A", ""), text(std::nullopt, ""),
                                      ChatPart::tool(tool("", "", ""))};
    std::unordered_set<std::size_t> partHashes;
    for (const ChatPart& p : parts) partHashes.insert(std::hash<ChatPart>{}(p));
    EXPECT_EQ(partHashes.size(), parts.size());
    // Covers each pair in both orders and each part against itself, so equality is also checked to
    // be symmetric.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = 0; j < parts.size(); ++j) EXPECT_EQ(parts[i] == parts[j], i == j) << i << " " << j;

    const ChatMessage m{"m1", "user", {text(std::nullopt, "A")}};
    EXPECT_EQ(std::hash<ChatMessage>{}(m), std::hash<ChatMessage>{}(ChatMessage(m)));
    // Each message differs from m in one respect: id, role, no parts, or a text part whose id is
    // empty instead of absent.
    for (const ChatMessage& other : {ChatMessage{"m2", "user", m.parts}, ChatMessage{"m1", "assistant", m.parts},
                                     ChatMessage{"m1", "user", {}}, ChatMessage{"m1", "user", {text("", "A")}}}) {
        EXPECT_NE(other, m);
        EXPECT_NE(hashValue(other), hashValue(m));
    }
    EXPECT_NE(hashValue(StoredChatMessage{"m1", "user"}), hashValue(StoredChatMessage{"m1", "user", ""}));
    // An absent parts list and an empty one read back to the same message, yet as stored values
    // they must stay distinguishable.
    EXPECT_NE(hashValue(StoredChatMessage{"m1", "user"}),
              hashValue(StoredChatMessage{"m1", "user", std::nullopt, std::vector<JSONValue>{}}));
}

}  // namespace
}  // namespace horavo
