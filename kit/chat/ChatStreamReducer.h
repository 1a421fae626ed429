#pragma once
// Folds the event payloads of one chat turn, in arrival order, into the
// conversation's messages, so that the list can be shown after every event.
//
// The events write to one assistant message: the list's last message when it
// is an assistant message, else one appended at the first event that needs
// it. The owner reads the list through messages() only, so the indexes the
// reducer keeps into it stay valid. A payload it cannot use changes nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/chat/ChatMessage.h"

namespace horavo {

class ChatStreamReducer {
public:
    explicit ChatStreamReducer(std::vector<ChatMessage> messages);

    // False only for the end marker "[DONE]", true for every other payload
    // whatever its effect. Each event costs the same however much text its
    // part already holds and however long the conversation is.
    bool apply(std::string_view payload);

    const std::vector<ChatMessage>& messages() const noexcept { return messages_; }
    // The text of the last "error" event.
    const std::optional<std::string>& errorText() const noexcept { return errorText_; }
    // A "finish" event or "[DONE]" has arrived.
    bool finished() const noexcept { return finished_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    // The index of the message the events write to, appending one (named
    // `id`, or a fresh "msg-" id) when there is none yet.
    std::size_t assistant(const std::string* id);
    // Applies `change` to the assistant message's tool part for `callId`,
    // appending a new "input-streaming" part named `name` (or "unknown") first
    // when there is none.
    template <class Change>
    void updateTool(const std::string& callId, const std::string* name, Change&& change);
    // The first tool part of the assistant message with this call id.
    std::optional<std::size_t> toolIndex(std::string_view callId) const;

    void textStart(const JSONValue& event);
    void textDelta(const JSONValue& event);

    std::vector<ChatMessage> messages_;
    std::optional<std::string> errorText_;
    bool finished_ = false;
    std::optional<std::size_t> assistantIndex_;
    // Text-block id to the index of its part in the assistant message.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> textPartIndex_;
};

}  // namespace horavo
