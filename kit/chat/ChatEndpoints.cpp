/*
 * Turns each chat operation into a call on the shared APIClient: a route from the chat table plus
 * an EndpointCall holding the identifier or the encoded body. The coroutines wait for the decoded
 * reply, while chatRequest only builds its request and hands it back. Both JSON bodies are encoded
 * before a request exists, so an encoding failure leaves nothing half sent.
 */
#include "kit/chat/ChatEndpoints.h"

#include <chrono>
#include <utility>

#include "kit/chat/ChatRoutes.h"
#include "kit/model/Codec.h"

namespace horavo::ChatEndpoints {

using boost::asio::awaitable;

namespace {

// A chat turn may think for minutes between events.
constexpr std::chrono::milliseconds CHAT_IDLE_LIMIT = std::chrono::seconds(300);

}  // namespace

awaitable<std::vector<Conversation>> conversations(APIClient& client) {
    co_return co_await client.call<std::vector<Conversation>>(chat::routes::conversations);
}

awaitable<Conversation> createConversation(APIClient& client) {
    co_return co_await client.call<Conversation>(chat::routes::createConversation);
}

awaitable<void> deleteConversation(APIClient& client, std::string id) {
    // The id arrives by value and moves into the call, so no reference to a caller's string has to
    // outlive a suspension.
    EndpointCall args{.id = std::move(id)};
    co_await client.call<void>(chat::routes::deleteConversation, std::move(args));
}

awaitable<std::vector<StoredChatMessage>> messages(APIClient& client, std::string conversationId) {
    EndpointCall args{.id = std::move(conversationId)};
    co_return co_await client.call<std::vector<StoredChatMessage>>(chat::routes::conversationMessages,
                                                                   std::move(args));
}

awaitable<JSONValue> executeTool(APIClient& client, std::string name, JSONValue args) {
    const ExecuteToolBody body{std::move(name), std::move(args), client.timezone};
    EndpointCall call{.encodedBody = JSONEncoder{}.encode(body)};
    http::Response reply = co_await client.callWithResponse(chat::routes::executeTool, std::move(call));
    std::optional<JSONValue> value = JSONValue::parse(reply.body);
    // A reply of literal null and one that fails to parse both come back as JSON null, so callers
    // cannot tell them apart.
    co_return value ? std::move(*value) : JSONValue();
}

http::Request chatRequest(const APIClient& client, const std::string& chatId, const std::vector<ChatMessage>& messages,
                          const std::optional<std::string>& conversationId) {
    JSONValue::Array sent;
    sent.reserve(messages.size());
    for (const ChatMessage& message : messages) sent.push_back(message.json());
    JSONValue::Object body;
    body.emplace("id", chatId);
    body.emplace("messages", JSONValue(std::move(sent)));
    body.emplace("trigger", "submit-message");
    // The key is present even without a conversation, as an explicit null.
    body.emplace("conversationId", conversationId ? JSONValue(*conversationId) : JSONValue());
    body.emplace("timezone", client.timezone);

    const EndpointCall call{.encodedBody = JSONEncoder{}.encode(JSONValue(std::move(body)))};
    http::Request request = client.routeRequest(chat::routes::chat, call);
    // Rewrites the Accept header that routeRequest has put there; the loop adds none itself.
    for (auto& [name, value] : request.headers)
        if (name == "Accept") value = "text/event-stream";
    request.idleTimeout = CHAT_IDLE_LIMIT;
    return request;
}

}  // namespace horavo::ChatEndpoints
