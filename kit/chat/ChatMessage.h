#pragma once
// The assistant chat's messages: runs of text and tool calls, in display
// order. They have two JSON forms: json() is what the client sends with every
// chat turn, StoredChatMessage is what the server returns for a stored
// conversation.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/JSONValue.h"

namespace horavo {

// One tool call. `state` is a plain text: "input-streaming",
// "input-available", "output-available", "output-error", "result" (a
// finished call read back from history) or whatever a stored part names.
// Absent and null stay apart in `input` and `output`: absent means not known
// yet, a present null is the call's own value.
struct ChatToolPart {
    std::string toolName;
    std::string toolCallId;
    std::string state;
    std::optional<JSONValue> input;
    std::optional<JSONValue> output;
    std::optional<std::string> errorText;
    std::string inputText;  // argument text streamed so far

    ChatToolPart(std::string toolName, std::string toolCallId, std::string state, std::optional<JSONValue> input,
                 std::optional<JSONValue> output, std::optional<std::string> errorText)
        : toolName(std::move(toolName)),
          toolCallId(std::move(toolCallId)),
          state(std::move(state)),
          input(std::move(input)),
          output(std::move(output)),
          errorText(std::move(errorText)) {}

    // The call has finished: "output-available", "result" or "output-error"
    // exactly.
    bool hasResult() const noexcept;

    friend bool operator==(const ChatToolPart&, const ChatToolPart&) = default;
};

// A run of text or a tool call.
class ChatPart {
public:
    // `id` is the stream's text-block id; absent for text read back from history.
    struct Text {
        std::optional<std::string> id;
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    using Case = std::variant<Text, ChatToolPart>;

    ChatPart(Text text) : case_(std::move(text)) {}
    ChatPart(ChatToolPart tool) : case_(std::move(tool)) {}

    static ChatPart text(std::optional<std::string> id, std::string text) {
        return Text{std::move(id), std::move(text)};
    }
    static ChatPart tool(ChatToolPart tool) { return ChatPart(std::move(tool)); }

    const Case& value() const noexcept { return case_; }
    Case& value() noexcept { return case_; }

    const Text* asText() const noexcept { return std::get_if<Text>(&case_); }
    Text* asText() noexcept { return std::get_if<Text>(&case_); }
    const ChatToolPart* asTool() const noexcept { return std::get_if<ChatToolPart>(&case_); }
    ChatToolPart* asTool() noexcept { return std::get_if<ChatToolPart>(&case_); }

    friend bool operator==(const ChatPart&, const ChatPart&) = default;

private:
    Case case_;
};

struct ChatMessage {
    std::string id;
    std::string role;
    std::vector<ChatPart> parts;

    // The text of every text part, in order, with no separator.
    std::string text() const;

    // The form sent to the server: {"id", "role", "parts"}. A text part is
    // {"type": "text", "text"}; a tool part carries "type" ("tool-" + name),
    // "toolCallId", "state" (never "result" nor "input-streaming"), "input"
    // ({} when absent), "output" when present, and "errorText" only in state
    // "output-error" ("Error" when absent). Throws std::length_error when a
    // tool's input or output nests so deep that the message would pass
    // MAX_JSON_DEPTH.
    JSONValue json() const;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// A message of a stored conversation as the server returns it.
struct StoredChatMessage {
    std::string id;
    std::string role;
    std::optional<std::string> content = std::nullopt;
    std::optional<std::vector<JSONValue>> parts = std::nullopt;

    // The parts come from `parts` when it holds any element (elements that
    // are no text or tool part are skipped), else from a non-empty
    // `content`. Tool calls without a text id get a fresh UUID, without a
    // state "result"; a stored error text is not read.
    ChatMessage message() const;

    friend bool operator==(const StoredChatMessage&, const StoredChatMessage&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &StoredChatMessage::id),
        field("role", &StoredChatMessage::role),
        optional("content", &StoredChatMessage::content),
        optional("parts", &StoredChatMessage::parts),
    };
};

// Field by field, in declaration order; the case of a part first.
void hashAppend(HashState& h, const ChatToolPart& v) noexcept;
void hashAppend(HashState& h, const ChatPart& v) noexcept;
void hashAppend(HashState& h, const ChatMessage& v) noexcept;

}  // namespace horavo

template <>
struct std::hash<horavo::ChatToolPart> : horavo::Hasher {};
template <>
struct std::hash<horavo::ChatPart> : horavo::Hasher {};
template <>
struct std::hash<horavo::ChatMessage> : horavo::Hasher {};
template <>
struct std::hash<horavo::StoredChatMessage> : horavo::Hasher {};
