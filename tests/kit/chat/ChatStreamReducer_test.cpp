/*
 * Feeds JSON event payloads one at a time to a ChatStreamReducer, then compares the message list
 * it built, its error text, its finished flag and the result of each apply call with expected
 * values. Most behaviour sits in one table, where a row is a starting conversation, a stream and
 * the wanted outcome, and a single loop runs the rows. Small builders make the expected messages.
 * Generated ids cannot be predicted, so rows hold placeholders that are matched by shape before
 * the comparison. Separate tests cover what the table cannot show: that generated ids differ, a
 * full turn, and nesting depth at the parser's limit.
 */
#include "kit/chat/ChatStreamReducer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kit/chat/ChatTesting.h"

namespace horavo {
namespace {

using namespace chat_testing;

// The placeholders are string_view constants, which do not convert to std::string implicitly.
// These copies let a row pass them straight to the builders.
const std::string GENERATED_MESSAGE(ANY_MESSAGE_ID);
const std::string GENERATED_UUID(ANY_UUID);

// The single text part has no block id at all. That differs from the empty id "", which is where
// deltas that arrive without an id are collected.
ChatMessage user(std::string id, std::string content = "Hi") {
    return ChatMessage{std::move(id), "user", {text(std::nullopt, std::move(content))}};
}
// Without parts this is the empty assistant message, the one state in which a start event may
// still replace the id.
ChatMessage assistantMessage(std::string id, std::vector<ChatPart> parts = {}) {
    return ChatMessage{std::move(id), "assistant", std::move(parts)};
}
// An absent input or output is nullopt, while JSONValue() is a JSON null that was really sent; the
// rows rely on that difference. inputText holds the raw argument text gathered from deltas, so it
// stays "" for a call whose input arrived in one piece.
ChatPart toolPart(std::string name, std::string callId, std::string state,
                  std::optional<JSONValue> input = std::nullopt, std::optional<JSONValue> output = std::nullopt,
                  std::optional<std::string> errorText = std::nullopt, std::string inputText = "") {
    return ChatPart::tool(tool(std::move(name), std::move(callId), std::move(state), std::move(input),
                               std::move(output), std::move(errorText), std::move(inputText)));
}

// Rows are filled by position. One that sets finished must therefore write std::nullopt for
// errorText first, and the defaults let the others stop after messages.
struct Case {
    const char* what;
    // The last entry decides where events go. An assistant message at the end is continued,
    // whereas a user message or an empty list makes the first content event append a new assistant
    // message. With a1 at the end, a start carrying m2 renames it only if it has no parts; once it
    // holds "Before", a start carrying m9 leaves the id a1.
    std::vector<ChatMessage> start;
    // One apply call per entry, in order. Entries need not be valid: a truncated object, a bare 5
    // or a stray 0xff byte has to leave the messages untouched and still return true.
    std::vector<std::string> payloads;
    // The order of parts counts. A repeated text-start for block t opens a second part, and later
    // deltas go to that newer one, so "A", text-start, "B" gives two parts and not "AB".
    std::vector<ChatMessage> messages;  // ids ANY_MESSAGE_ID / ANY_UUID: generated
    // Set by error events alone. The text of a failed tool call belongs to its tool part, so rows
    // with tool errors still expect nullopt here. An error event whose errorText is missing or no
    // string yields a stock sentence, and a later error replaces an earlier one.
    std::optional<std::string> errorText = std::nullopt;
    // Either a finish event or [DONE] sets this. After finish the stream is still open, so a late
    // delta is applied and apply keeps returning true.
    bool finished = false;
    // Needed only when [DONE] occurs, since that is what makes apply return false. The match is
    // exact: "[DONE] " with a blank gives true, and a second "[DONE]" gives false again.
    std::vector<bool> results = {};  // empty: every apply returns true
};

// Tool events find their part by toolCallId, and an id not seen before makes a new part, named
// "unknown" if the event gives no name. Available without an input member stores {}, but an
// explicit null stays null. An input error without input drops the stored input, while an output
// error keeps it and adds a failure output; that output says "Error" when no text came, and the
// part's errorText then stays absent.
TEST(ChatStreamReducer, Events) {
    // Names follow a narrow rule. Call c1 starts as "first" and keeps that name through a second
    // start and an input error that carry other names. Call c2 starts as "a", becomes "b" on
    // input-available, and stays "b" when another input-available brings no name.
    const Case cases[] = {
        {"a new assistant message with one text block",
         {user("u1")},
         {R"({"type":"start","messageId":"m1"})", R"({"type":"text-start","id":"t1"})",
          R"({"type":"text-delta","id":"t1","delta":"A"})", R"({"type":"text-delta","id":"t1","delta":"B"})"},
         {user("u1"), assistantMessage("m1", {text("t1", "AB")})}},
        {"a turn continues the assistant message that ends the list; its id stays",
         {user("u1"), assistantMessage("a1", {text(std::nullopt, "Before")})},
         {R"({"type":"start","messageId":"m9"})", R"({"type":"text-delta","id":"t1","delta":"x"})"},
         {user("u1"), assistantMessage("a1", {text(std::nullopt, "Before"), text("t1", "x")})}},
        {"an empty assistant message is renamed by start",
         {user("u1"), assistantMessage("a1")},
         {R"({"type":"start","messageId":"m2"})"},
         {user("u1"), assistantMessage("m2")}},
        {"start renames while the message is empty, not after",
         {},
         {R"({"type":"start","messageId":"m1"})", R"({"type":"start","messageId":"m2"})",
          R"({"type":"text-start","id":"t"})", R"({"type":"start","messageId":"m3"})"},
         {assistantMessage("m2", {text("t", "")})}},
        {"start without a text messageId makes a fresh id",
         {user("u1")},
         {R"({"type":"start"})", R"({"type":"start","messageId":5})"},
         {user("u1"), assistantMessage(GENERATED_MESSAGE)}},
        {"an assistant message that is not last is not written to",
         {assistantMessage("a1", {toolPart("x", "c1", "input-available", json("{}"))}), user("u1")},
         {R"({"type":"tool-output-available","toolCallId":"c1","output":1})"},
         {assistantMessage("a1", {toolPart("x", "c1", "input-available", json("{}"))}), user("u1"),
          assistantMessage(GENERATED_MESSAGE,
                           {toolPart("unknown", "c1", "output-available", std::nullopt, json("1"))})}},
        {"a delta for an unannounced block appends a part, the next extends it",
         {},
         {R"({"type":"text-delta","id":"q","delta":"A"})", R"({"type":"text-delta","id":"q","delta":"B"})"},
         {assistantMessage(GENERATED_MESSAGE, {text("q", "AB")})}},
        {"delta, then textDelta, then nothing; members of another kind count as missing",
         {},
         {R"({"type":"text-delta","id":"t"})", R"({"type":"text-delta","id":"t","textDelta":"T"})",
          R"({"type":"text-delta","id":"t","delta":"D","textDelta":"T"})",
          R"({"type":"text-delta","id":"t","delta":5,"textDelta":"U"})",
          R"({"type":"text-delta","id":"t","delta":null,"textDelta":["V"]})"},
         {assistantMessage(GENERATED_MESSAGE, {text("t", "TDU")})}},
        {"deltas without an id join under the empty block id",
         {},
         {R"({"type":"text-delta","delta":"A"})", R"({"type":"text-delta","id":7,"delta":"B"})",
          R"({"type":"text-start","id":"t1"})", R"({"type":"text-delta","delta":"C"})"},
         {assistantMessage(GENERATED_MESSAGE, {text("", "ABC"), text("t1", "")})}},
        {"text-start without an id: a fresh 36-character block id each",
         {},
         {R"({"type":"text-start"})", R"({"type":"text-start","id":null})"},
         {assistantMessage(GENERATED_MESSAGE, {text(GENERATED_UUID, ""), text(GENERATED_UUID, "")})}},
        {"a repeated text-start opens a new part and deltas go to it",
         {},
         {R"({"type":"text-start","id":"t"})", R"({"type":"text-delta","id":"t","delta":"A"})",
          R"({"type":"text-start","id":"t"})", R"({"type":"text-delta","id":"t","delta":"B"})"},
         {assistantMessage(GENERATED_MESSAGE, {text("t", "A"), text("t", "B")})}},
        {"a tool call's arguments stream in and become available",
         {},
         {R"({"type":"tool-input-start","toolCallId":"c1","toolName":"listTasks"})",
          R"({"type":"tool-input-delta","toolCallId":"c1","inputTextDelta":"{\"limit\":"})",
          R"({"type":"tool-input-delta","toolCallId":"c1","inputTextDelta":"5}"})",
          R"({"type":"tool-input-delta","toolCallId":"c1","inputTextDelta":5})",
          R"({"type":"tool-input-available","toolCallId":"c1","toolName":"listTasks","input":{"limit":5}})"},
         {assistantMessage(GENERATED_MESSAGE, {toolPart("listTasks", "c1", "input-available", json(R"({"limit":5})"),
                                                        std::nullopt, std::nullopt, "{\"limit\":5}")})}},
        {"available without input is {}; an input error without input clears it",
         {},
         {R"({"type":"tool-input-available","toolCallId":"c1","toolName":"a"})",
          R"({"type":"tool-input-available","toolCallId":"c2","input":null})",
          R"({"type":"tool-input-available","toolCallId":"c3","toolName":"c","input":[1]})",
          R"({"type":"tool-input-error","toolCallId":"c3"})",
          R"({"type":"tool-input-error","toolCallId":"c4","toolName":"d","input":{"x":1},"errorText":"bad"})"},
         {assistantMessage(
             GENERATED_MESSAGE,
             {toolPart("a", "c1", "input-available", json("{}")),
              toolPart("unknown", "c2", "input-available", JSONValue()), toolPart("c", "c3", "output-error"),
              toolPart("d", "c4", "output-error", json(R"({"x":1})"), std::nullopt, "bad")})}},
        {"the name of a found part changes only on input-available",
         {},
         {R"({"type":"tool-input-start","toolCallId":"c1","toolName":"first"})",
          R"({"type":"tool-input-start","toolCallId":"c1","toolName":"second"})",
          R"({"type":"tool-input-error","toolCallId":"c1","toolName":"third"})",
          R"({"type":"tool-input-start","toolCallId":"c2","toolName":"a"})",
          R"({"type":"tool-input-available","toolCallId":"c2","toolName":"b","input":{}})",
          R"({"type":"tool-input-available","toolCallId":"c2","input":{}})"},
         {assistantMessage(GENERATED_MESSAGE, {toolPart("first", "c1", "output-error"),
                                               toolPart("b", "c2", "input-available", json("{}"))})}},
        {"output errors keep the input and store a failure output",
         {},
         {R"({"type":"tool-input-available","toolCallId":"c1","toolName":"a","input":{"n":1}})",
          R"({"type":"tool-output-error","toolCallId":"c1"})",
          R"({"type":"tool-output-error","toolCallId":"c2","errorText":"E"})"},
         {assistantMessage(GENERATED_MESSAGE, {toolPart("a", "c1", "output-error", json(R"({"n":1})"),
                                                        json(R"({"success":false,"error":"Error"})")),
                                               toolPart("unknown", "c2", "output-error", std::nullopt,
                                                        json(R"({"success":false,"error":"E"})"), "E")})}},
        {"outputs for unknown ids make parts named unknown; a later output replaces the error",
         {},
         {R"({"type":"tool-output-available","toolCallId":"c9","output":{"ok":true}})",
          R"({"type":"tool-input-delta","toolCallId":"c8","inputTextDelta":"{"})",
          R"({"type":"tool-input-error","toolCallId":"c7","errorText":"bad"})",
          R"({"type":"tool-output-available","toolCallId":"c7"})"},
         {assistantMessage(GENERATED_MESSAGE,
                           {toolPart("unknown", "c9", "output-available", std::nullopt, json(R"({"ok":true})")),
                            toolPart("unknown", "c8", "input-streaming", std::nullopt, std::nullopt, std::nullopt, "{"),
                            toolPart("unknown", "c7", "output-available", std::nullopt, std::nullopt, "bad")})}},
        {"tool events without a text call id, or of no known type, do nothing",
         {},
         {R"({"type":"tool-input-start","toolName":"a"})", R"({"type":"tool-output-available","toolCallId":5})",
          R"({"type":"tool-input-delta","toolCallId":null})", R"({"type":"tool-foo","toolCallId":"c1"})",
          R"({"type":"tool-","toolCallId":"c1"})"},
         {}},
        {"error without text, then with text: the last one counts; nothing else changes",
         {user("u1")},
         {R"({"type":"error"})", R"({"type":"error","errorText":"first"})", R"({"type":"error","errorText":"last"})"},
         {user("u1")},
         "last"},
        {"error without a text member of text kind",
         {},
         {R"({"type":"error","errorText":5})"},
         {},
         "Something went wrong"},
        {"finish sets finished only; later events still apply",
         {user("u1")},
         {R"({"type":"finish","finishReason":"stop"})", R"({"type":"text-delta","id":"t","delta":"late"})"},
         {user("u1"), assistantMessage(GENERATED_MESSAGE, {text("t", "late")})},
         std::nullopt,
         true},
        {"[DONE] ends the stream; followed by a blank it is no JSON",
         {user("u1")},
         {"[DONE] ", " [DONE]", "[DONE]", "[DONE]"},
         {user("u1")},
         std::nullopt,
         true,
         {true, true, false, false}},
        {"payloads that are no usable event",
         {user("u1")},
         {"", "not json", "[]", "5", "null", R"("start")", "{}", R"({"type":5})", R"({"type":null,"messageId":"m"})",
          R"({"Type":"start"})", R"({"type":"Start"})", R"({"type":"start-step"})", R"({"type":"text-end","id":"t"})",
          R"({"type":"start","messageId":"m1")", "{\"type\":\"text-delta\",\"delta\":\"\xff\"}",
          R"({"type":"finish-step"})"},
         {user("u1")}},
    };
    // A new reducer for each row keeps error text, finished flag and open blocks of one stream out
    // of the next.
    for (const Case& c : cases) {
        ChatStreamReducer reducer(c.start);
        std::vector<bool> results;
        // Goes on after a false result, which is how the row with two [DONE] payloads sees both of
        // them.
        for (const std::string& payload : c.payloads) results.push_back(reducer.apply(payload));
        // Copied because the next step overwrites ids in place.
        std::vector<ChatMessage> messages = reducer.messages();
        // Has to come before the comparison, or every row with a placeholder would fail. It walks
        // only the length both lists share and leaves ids of the wrong shape alone, so a surplus
        // message or a malformed id still shows up as a difference.
        matchGeneratedIds(messages, c.messages);
        EXPECT_EQ(messages, c.messages) << c.what;
        EXPECT_EQ(reducer.errorText(), c.errorText) << c.what;
        EXPECT_EQ(reducer.finished(), c.finished) << c.what;
        // An empty results list is widened to one true per payload; the row of unusable payloads,
        // for example, expects 16 of them.
        EXPECT_EQ(results, c.results.empty() ? std::vector<bool>(c.payloads.size(), true) : c.results) << c.what;
    }
}

// The table swaps generated ids for placeholders and so would not notice two equal ones. Here the
// raw ids are compared.
TEST(ChatStreamReducer, GeneratedIdsAreFresh) {
    ChatStreamReducer first({});
    ChatStreamReducer second({});
    // Both reducers get identical input, so a difference between their ids can only come from
    // generation. Each text-start without an id adds a part with a generated block id, and the
    // first also creates the message.
    for (ChatStreamReducer* r : {&first, &second}) {
        r->apply(R"({"type":"text-start"})");
        r->apply(R"({"type":"text-start"})");
    }
    // at() throws on an empty list, which fails the test instead of reading past the end.
    const auto& a = first.messages().at(0);
    const auto& b = second.messages().at(0);
    EXPECT_TRUE(isGeneratedMessageId(a.id)) << a.id;
    EXPECT_NE(a.id, b.id);
    // An assertion that stops the test, because the lines below index both parts.
    ASSERT_EQ(a.parts.size(), 2u);
    EXPECT_NE(a.parts[0].asText()->id, a.parts[1].asText()->id);
    // Ids that were unique only within one reducer would pass the check above and fail this one.
    EXPECT_NE(a.parts[0].asText()->id, b.parts[0].asText()->id);
    for (const ChatPart& p : a.parts) EXPECT_TRUE(isUUIDText(*p.asText()->id)) << *p.asText()->id;
}

// What the npm package `ai` writes for one turn with a text block and one tool call.
TEST(ChatStreamReducer, OneTurnAsTheAIPackageStreamsIt) {
    // The step events and text-end change nothing. The two text deltas join into one block, and
    // the argument pieces {"limit": and 5} join into the inputText of call c1, whose single part
    // moves from input-streaming through input-available to output-available.
    const std::vector<std::string> payloads = {
        R"({"type":"start","messageId":"m1"})",
        R"({"type":"start-step"})",
        R"({"type":"text-start","id":"t1"})",
        R"({"type":"text-delta","id":"t1","delta":"Hello, "})",
        R"({"type":"text-delta","id":"t1","delta":"wörld ✓"})",
        R"({"type":"text-end","id":"t1"})",
        R"({"type":"tool-input-start","toolCallId":"c1","toolName":"listTasks"})",
        R"({"type":"tool-input-delta","toolCallId":"c1","inputTextDelta":"{\"limit\":"})",
        R"({"type":"tool-input-delta","toolCallId":"c1","inputTextDelta":"5}"})",
        R"({"type":"tool-input-available","toolCallId":"c1","toolName":"listTasks","input":{"limit":5}})",
        R"({"type":"tool-output-available","toolCallId":"c1","output":{"tasks":[{"id":"a","name":"Write"}]}})",
        R"({"type":"finish-step"})",
        R"({"type":"finish","finishReason":"stop"})",
        "[DONE]",
    };
    // The list ends with a user message, so the turn opens a new message at index 1 and takes the
    // id m1 from start.
    ChatStreamReducer reducer({user("u1", "What are my tasks?")});
    // Of the 14 payloads, indices 0 to 12 must return true, finish included; only [DONE] at index
    // 13 returns false.
    for (std::size_t i = 0; i < payloads.size(); ++i)
        EXPECT_EQ(reducer.apply(payloads[i]), i + 1 < payloads.size()) << payloads[i];

    // The stream supplies every id, so the lists compare directly without placeholders. The
    // finished tool part keeps both the parsed input and the raw text it was streamed as.
    const std::vector<ChatMessage> wanted{
        user("u1", "What are my tasks?"),
        assistantMessage("m1",
                         {text("t1", "Hello, wörld ✓"),
                          toolPart("listTasks", "c1", "output-available", json(R"({"limit":5})"),
                                   json(R"({"tasks":[{"id":"a","name":"Write"}]})"), std::nullopt, "{\"limit\":5}")}),
    };
    EXPECT_EQ(reducer.messages(), wanted);
    EXPECT_TRUE(reducer.finished());
    EXPECT_EQ(reducer.errorText(), std::nullopt);
    // The tool part adds nothing to the message's text.
    EXPECT_EQ(reducer.messages()[1].text(), "Hello, wörld ✓");
}

// Only a stream at the parser's own limit delivers a tool value too deep to
// send again; sending it fails loudly, nothing is cut off.
TEST(ChatStreamReducer, ToolValuesAtTheParserLimit) {
    // Wraps the number 1 in the given count of arrays. The event object around them is one more
    // level, so the whole payload is depth + 1 deep.
    const auto payload = [](std::size_t depth) {
        return R"({"type":"tool-input-available","toolCallId":"c1","input":)" + std::string(depth, '[') + "1" +
               std::string(depth, ']') + "}";
    };
    ChatStreamReducer deepest({});
    // MAX_JSON_DEPTH - 1 arrays plus the event object reach the limit exactly, and the parser
    // still accepts that.
    EXPECT_TRUE(deepest.apply(payload(MAX_JSON_DEPTH - 1)));
    ASSERT_EQ(deepest.messages().size(), 1u);
    EXPECT_EQ(deepest.messages()[0].parts[0].asTool()->input->depth(), MAX_JSON_DEPTH - 1);
    // Writing a message puts three levels around a tool input, so this one would be MAX_JSON_DEPTH
    // + 2 deep.
    EXPECT_THROW(deepest.messages()[0].json(), std::length_error);

    ChatStreamReducer tooDeep({});
    // One level past the limit the payload does not parse. It is then skipped like other unusable
    // payloads: apply returns true and no message appears.
    EXPECT_TRUE(tooDeep.apply(payload(MAX_JSON_DEPTH)));
    EXPECT_TRUE(tooDeep.messages().empty());

    ChatStreamReducer sendable({});
    // The deepest input that can be sent back: the three added levels bring the message to the
    // limit and not beyond.
    EXPECT_TRUE(sendable.apply(payload(MAX_JSON_DEPTH - 3)));
    EXPECT_EQ(sendable.messages()[0].json().depth(), MAX_JSON_DEPTH);
}

}  // namespace
}  // namespace horavo
