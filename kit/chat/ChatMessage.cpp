/*
 * Converts chat messages between the in-memory parts and their two JSON forms, and hashes them.
 * Sending goes from ChatMessage::json through partJSON to toolJSON, which also maps states the
 * server is not sent. Reading goes from StoredChatMessage::message through storedPart, which drops
 * what it does not recognise. The two directions are not mirror images: a stored state "result" is
 * kept in memory and only becomes "output-available" when sent.
 */
#include "kit/chat/ChatMessage.h"

#include <string_view>

#include "kit/chat/ChatIds.h"
#include "kit/chat/JSONMembers.h"

namespace horavo {

namespace {

using chat_json::anyMember;
using chat_json::stringMember;

JSONValue toolJSON(const ChatToolPart& tool) {
    JSONValue::Object out;
    out.emplace("type", "tool-" + tool.toolName);
    out.emplace("toolCallId", tool.toolCallId);
    // Neither a read-back "result" nor "input-streaming" goes back to the server.
    std::string_view state = tool.state;
    // Only the sent copy changes; tool.state keeps its value, so a call still streaming its input
    // goes out as "input-available" yet stays "input-streaming" in memory.
    if (state == "result")
        state = "output-available";
    else if (state == "input-streaming")
        state = "input-available";
    out.emplace("state", state);
    out.emplace("input", tool.input ? *tool.input : JSONValue(JSONValue::Object{}));
    // A present JSON null is still sent as "output": null; only an absent output leaves the key
    // out.
    if (tool.output) out.emplace("output", *tool.output);
    if (tool.state == "output-error") out.emplace("errorText", tool.errorText.value_or("Error"));
    return JSONValue(std::move(out));
}

JSONValue partJSON(const ChatPart& part) {
    if (const ChatPart::Text* text = part.asText())
        return JSONValue(JSONValue::Object{{"type", "text"}, {"text", text->text}});
    // The dereference relies on ChatPart having just two cases: what is not text is a tool call. A
    // third case would need its own branch here.
    return toolJSON(*part.asTool());
}

// A stored element as a part; none for an element that is neither text nor a tool call.
std::optional<ChatPart> storedPart(const JSONValue& element) {
    const std::string* type = stringMember(element, "type");
    if (!type) return std::nullopt;
    if (*type == "text") {
        // Text without a string "text" member is dropped, but an empty string still makes a part.
        if (const std::string* text = stringMember(element, "text")) return ChatPart::text(std::nullopt, *text);
        return std::nullopt;
    }
    constexpr std::string_view toolPrefix = "tool-";
    if (!type->starts_with(toolPrefix)) return std::nullopt;
    const std::string* callId = stringMember(element, "toolCallId");
    const std::string* state = stringMember(element, "state");
    // A stored type "tool-search" gives the tool name "search". A missing call id gets a new UUID
    // on every conversion, so converting the same stored message twice can give parts that compare
    // unequal.
    return ChatPart::tool(ChatToolPart(type->substr(toolPrefix.size()), callId ? *callId : newChatUUID(),
                                       state ? *state : "result", anyMember(element, "input"),
                                       anyMember(element, "output"), std::nullopt));
}

}  // namespace

bool ChatToolPart::hasResult() const noexcept {
    return state == "output-available" || state == "result" || state == "output-error";
}

std::string ChatMessage::text() const {
    std::string out;
    for (const ChatPart& part : parts)
        if (const ChatPart::Text* t = part.asText()) out += t->text;
    return out;
}

JSONValue ChatMessage::json() const {
    JSONValue::Array sent;
    sent.reserve(parts.size());
    for (const ChatPart& part : parts) sent.push_back(partJSON(part));
    JSONValue::Object out;
    out.emplace("id", id);
    out.emplace("role", role);
    out.emplace("parts", JSONValue(std::move(sent)));
    return JSONValue(std::move(out));
}

ChatMessage StoredChatMessage::message() const {
    ChatMessage out{id, role, {}};
    // The choice is made on the stored array, not on what survives it: if every element is skipped
    // the message ends up with no parts, even when content has text.
    if (parts && !parts->empty()) {
        for (const JSONValue& element : *parts)
            if (auto part = storedPart(element)) out.parts.push_back(std::move(*part));
    } else if (content && !content->empty()) {
        out.parts.push_back(ChatPart::text(std::nullopt, *content));
    }
    return out;
}

// Covers the same fields the defaulted equality compares, so equal calls hash alike.
void hashAppend(HashState& h, const ChatToolPart& v) noexcept {
    hashAppend(h, v.toolName);
    hashAppend(h, v.toolCallId);
    hashAppend(h, v.state);
    hashAppend(h, v.input);
    hashAppend(h, v.output);
    hashAppend(h, v.errorText);
    hashAppend(h, v.inputText);
}

void hashAppend(HashState& h, const ChatPart& v) noexcept {
    // Mixing in the case index first keeps a text part and a tool call apart even if their fields
    // were to hash alike.
    h.mix(v.value().index());
    if (const ChatPart::Text* text = v.asText()) {
        hashAppend(h, text->id);
        hashAppend(h, text->text);
    } else {
        hashAppend(h, *v.asTool());
    }
}

void hashAppend(HashState& h, const ChatMessage& v) noexcept {
    hashAppend(h, v.id);
    hashAppend(h, v.role);
    hashAppend(h, v.parts);
}

}  // namespace horavo
