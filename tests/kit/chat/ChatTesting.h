#pragma once
// Builders, printers and id checks shared by the chat tests.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/chat/ChatMessage.h"
#include "kit/model/JSONValue.h"

namespace horavo {

inline void PrintTo(const JSONValue& v, std::ostream* out) { *out << v.encodedData(); }

inline void PrintTo(const ChatToolPart& t, std::ostream* out) {
    *out << "tool{" << t.toolName << ", " << t.toolCallId << ", " << t.state << ", input "
         << (t.input ? t.input->encodedData() : "(absent)") << ", output "
         << (t.output ? t.output->encodedData() : "(absent)") << ", errorText " << t.errorText.value_or("(absent)")
         << ", inputText " << t.inputText << "}";
}

inline void PrintTo(const ChatPart& p, std::ostream* out) {
    if (const ChatPart::Text* t = p.asText())
        *out << "text{" << t->id.value_or("(absent)") << ", \"" << t->text << "\"}";
    else
        PrintTo(*p.asTool(), out);
}

inline void PrintTo(const ChatMessage& m, std::ostream* out) {
    *out << "message{" << m.id << ", " << m.role << ", [";
    for (const ChatPart& p : m.parts) {
        PrintTo(p, out);
        *out << " ";
    }
    *out << "]}";
}

namespace chat_testing {

// The JSON text parsed; a test failure (and null) when it is not JSON.
inline JSONValue json(std::string_view text) {
    auto v = JSONValue::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(JSONValue());
}

inline ChatToolPart tool(std::string name, std::string callId, std::string state,
                         std::optional<JSONValue> input = std::nullopt, std::optional<JSONValue> output = std::nullopt,
                         std::optional<std::string> errorText = std::nullopt, std::string inputText = "") {
    ChatToolPart part(std::move(name), std::move(callId), std::move(state), std::move(input), std::move(output),
                      std::move(errorText));
    part.inputText = std::move(inputText);
    return part;
}

inline ChatPart text(std::optional<std::string> id, std::string text) {
    return ChatPart::text(std::move(id), std::move(text));
}

inline bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A fresh UUID's text: 36 characters, upper-case hexadecimal in 8-4-4-4-12
// groups, version 4.
inline bool isUUIDText(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !isUpperHex(s[i])) return false;
    }
    return s[14] == '4';
}

// "msg-" and the first 12 characters of a UUID's text: 8 digits, "-", 3 digits.
inline bool isGeneratedMessageId(std::string_view s) {
    if (s.size() != 16 || !s.starts_with("msg-")) return false;
    for (std::size_t i = 4; i < s.size(); ++i)
        if (i == 12 ? s[i] != '-' : !isUpperHex(s[i])) return false;
    return true;
}

// Expected ids written as these placeholders stand for generated ones.
inline constexpr std::string_view ANY_UUID = "<uuid>";
inline constexpr std::string_view ANY_MESSAGE_ID = "msg-<generated>";

// Replaces each generated id in `actual` whose expected counterpart is a
// placeholder by that placeholder, after checking its shape, so that whole
// lists compare with ==. A generated id of the wrong shape stays and fails
// the comparison.
inline void matchGeneratedIds(std::vector<ChatMessage>& actual, const std::vector<ChatMessage>& expected) {
    for (std::size_t m = 0; m < actual.size() && m < expected.size(); ++m) {
        if (expected[m].id == ANY_MESSAGE_ID && isGeneratedMessageId(actual[m].id)) actual[m].id = ANY_MESSAGE_ID;
        auto& parts = actual[m].parts;
        const auto& wanted = expected[m].parts;
        for (std::size_t p = 0; p < parts.size() && p < wanted.size(); ++p) {
            if (auto* t = parts[p].asText();
                t && wanted[p].asText() && wanted[p].asText()->id == ANY_UUID && t->id && isUUIDText(*t->id))
                t->id = std::string(ANY_UUID);
            if (auto* t = parts[p].asTool();
                t && wanted[p].asTool() && wanted[p].asTool()->toolCallId == ANY_UUID && isUUIDText(t->toolCallId))
                t->toolCallId = std::string(ANY_UUID);
        }
    }
}

}  // namespace chat_testing
}  // namespace horavo
