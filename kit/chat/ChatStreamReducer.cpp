/*
 * Folds the events of a chat stream, one payload at a time, into a list of messages. apply parses
 * a payload and picks a handler by its "type"; text events go to textStart and textDelta, tool
 * events through updateTool. They all write to a single assistant message, which assistant finds
 * or creates on first need. Text blocks are found again through a map from block id to part index,
 * tool calls by searching the parts for their call id, so events of several blocks and calls may
 * interleave.
 */
#include "kit/chat/ChatStreamReducer.h"

#include <utility>

#include "kit/chat/ChatIds.h"
#include "kit/chat/JSONMembers.h"

namespace horavo {

namespace {

using chat_json::anyMember;
using chat_json::stringMember;

std::optional<std::string> optionalText(const std::string* text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

ChatStreamReducer::ChatStreamReducer(std::vector<ChatMessage> messages) : messages_(std::move(messages)) {
    // A trailing assistant message is continued rather than followed by a second one; after a user
    // message the index stays unset until an event needs it.
    if (!messages_.empty() && messages_.back().role == "assistant") assistantIndex_ = messages_.size() - 1;
}

// Returns an index instead of a reference because push_back may move the messages. The id matters
// only when a message is created here; an existing one keeps its own.
std::size_t ChatStreamReducer::assistant(const std::string* id) {
    if (assistantIndex_) return *assistantIndex_;
    messages_.push_back(ChatMessage{id ? *id : newChatMessageId(), "assistant", {}});
    assistantIndex_ = messages_.size() - 1;
    return *assistantIndex_;
}

// Needs assistantIndex_ to be set, so call assistant first, as updateTool does.
std::optional<std::size_t> ChatStreamReducer::toolIndex(std::string_view callId) const {
    const std::vector<ChatPart>& parts = messages_[*assistantIndex_].parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ChatToolPart* tool = parts[i].asTool();
        if (tool && tool->toolCallId == callId) return i;
    }
    return std::nullopt;
}

template <class Change>
void ChatStreamReducer::updateTool(const std::string& callId, const std::string* name, Change&& change) {
    // Calling assistant here also sets the index that toolIndex dereferences, so this line has to
    // stay ahead of the lookup.
    std::vector<ChatPart>& parts = messages_[assistant(nullptr)].parts;
    if (auto index = toolIndex(callId)) {
        change(*parts[*index].asTool());
        return;
    }
    // An event for an unseen call id still makes a part, so a call whose start was missed is not
    // lost. It is named "unknown" if the event passes no name; a later "tool-input-available" can
    // supply the real one.
    ChatToolPart tool(name ? *name : "unknown", callId, "input-streaming", std::nullopt, std::nullopt, std::nullopt);
    change(tool);
    parts.push_back(ChatPart::tool(std::move(tool)));
}

void ChatStreamReducer::textStart(const JSONValue& event) {
    std::vector<ChatPart>& parts = messages_[assistant(nullptr)].parts;
    const std::string* given = stringMember(event, "id");
    std::string blockId = given ? *given : newChatUUID();
    parts.push_back(ChatPart::text(blockId, ""));
    // A repeated block id points to the newest part, so later deltas go there. The stored index
    // stays valid because parts are only appended here, not removed or reordered.
    textPartIndex_.insert_or_assign(std::move(blockId), parts.size() - 1);
}

void ChatStreamReducer::textDelta(const JSONValue& event) {
    std::vector<ChatPart>& parts = messages_[assistant(nullptr)].parts;
    const std::string* given = stringMember(event, "id");
    // Deltas without an id share the empty key, so they gather in one part instead of opening a
    // new one each time.
    const std::string_view blockId = given ? std::string_view(*given) : std::string_view();
    const std::string* delta = stringMember(event, "delta");
    if (!delta) delta = stringMember(event, "textDelta");
    const std::string_view text = delta ? std::string_view(*delta) : std::string_view();

    // Appended in place, so a long answer costs nothing per delta for the
    // text it already holds.
    if (auto found = textPartIndex_.find(blockId); found != textPartIndex_.end()) {
        if (ChatPart::Text* part = parts[found->second].asText()) {
            part->text += text;
            return;
        }
    }
    // A delta whose block was never started opens the part itself and registers it, so the next
    // delta with that id is appended to it.
    parts.push_back(ChatPart::text(std::string(blockId), std::string(text)));
    textPartIndex_.insert_or_assign(std::string(blockId), parts.size() - 1);
}

// Returns false only for the "[DONE]" marker. A "finish" event sets finished_ too but returns
// true, as do payloads that are malformed or of an unknown type, which change nothing.
bool ChatStreamReducer::apply(std::string_view payload) {
    if (payload == "[DONE]") {
        finished_ = true;
        return false;
    }
    const std::optional<JSONValue> parsed = JSONValue::parse(payload);
    if (!parsed) return true;
    const JSONValue& event = *parsed;
    const JSONValue::Object* members = event.objectValue();
    const std::string* typeText = stringMember(event, "type");
    if (!members || members->empty() || !typeText) return true;
    const std::string_view type = *typeText;

    if (type == "start") {
        const std::string* messageId = stringMember(event, "messageId");
        ChatMessage& message = messages_[assistant(messageId)];
        // The server's id is taken over only while the message has no parts; once it holds
        // content, its id stays fixed.
        if (messageId && message.parts.empty()) message.id = *messageId;
        return true;
    }
    if (type == "text-start") {
        textStart(event);
        return true;
    }
    if (type == "text-delta") {
        textDelta(event);
        return true;
    }
    if (type == "error") {
        const std::string* text = stringMember(event, "errorText");
        errorText_ = text ? *text : "Something went wrong";
        return true;
    }
    if (type == "finish") {
        finished_ = true;
        return true;
    }

    if (!type.starts_with("tool-")) return true;
    const std::string* callId = stringMember(event, "toolCallId");
    if (!callId) return true;
    const std::string* toolName = stringMember(event, "toolName");

    if (type == "tool-input-start") {
        updateTool(*callId, toolName, [](ChatToolPart& tool) { tool.state = "input-streaming"; });
    } else if (type == "tool-input-delta") {
        const std::string* delta = stringMember(event, "inputTextDelta");
        // Passes no name, and the change runs even without a delta, so the call's part exists
        // afterwards either way.
        updateTool(*callId, nullptr, [&](ChatToolPart& tool) {
            if (delta) tool.inputText += *delta;
        });
    } else if (type == "tool-input-available") {
        updateTool(*callId, toolName, [&](ChatToolPart& tool) {
            if (toolName) tool.toolName = *toolName;
            // A missing input becomes {}, while an explicit null is kept as the call's value.
            tool.input = anyMember(event, "input").value_or(JSONValue(JSONValue::Object{}));
            tool.state = "input-available";
        });
    } else if (type == "tool-input-error") {
        updateTool(*callId, toolName, [&](ChatToolPart& tool) {
            // Unlike the available case, a missing input stays absent here, and it replaces any
            // input stored before.
            tool.input = anyMember(event, "input");
            tool.state = "output-error";
            tool.errorText = optionalText(stringMember(event, "errorText"));
        });
    } else if (type == "tool-output-available") {
        updateTool(*callId, nullptr, [&](ChatToolPart& tool) {
            tool.output = anyMember(event, "output");
            tool.state = "output-available";
        });
    } else if (type == "tool-output-error") {
        const std::string* errorText = stringMember(event, "errorText");
        updateTool(*callId, nullptr, [&](ChatToolPart& tool) {
            tool.state = "output-error";
            tool.errorText = optionalText(errorText);
            // The failure is also stored as an output object, such as {"success": false, "error":
            // "Error"} when no text came; errorText itself then stays absent.
            tool.output = JSONValue(
                JSONValue::Object{{"success", false}, {"error", errorText ? *errorText : std::string("Error")}});
        });
    }
    return true;
}

}  // namespace horavo
