#include "kit/chat/ChatEndpoints.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "kit/chat/ChatRoutes.h"
#include "kit/model/APIError.h"
#include "kit/model/Codec.h"

namespace horavo::ChatEndpoints {

using boost::asio::awaitable;

namespace {

// A chat turn may think for minutes between events.
constexpr std::chrono::milliseconds CHAT_IDLE_LIMIT = std::chrono::seconds(300);

// The route's request carrying `body` as its JSON body, with the headers in
// the order the request core gives a body: Accept, Content-Type, then the rest.
http::Request requestWithBody(const APIClient& client, Route route, std::string body) {
    const EndpointCall nothing;
    http::Request request = client.routeRequest(route, nothing);
    request.body = std::move(body);
    auto accept = std::find_if(request.headers.begin(), request.headers.end(),
                               [](const auto& field) { return field.first == "Accept"; });
    const auto at = accept == request.headers.end() ? request.headers.begin() : accept + 1;
    request.headers.emplace(at, "Content-Type", "application/json");
    return request;
}

// Sends a request whose body the request core cannot write (its keys go in
// a fixed order) with the rules of every call: no reply, whether the
// transport failed or refused the request, is a network error; the status
// is checked as APIClient::call checks it.
awaitable<http::Response> send(std::shared_ptr<http::Session> session, http::Request request) {
    http::Response reply;
    try {
        reply = co_await session->send(std::move(request));
    } catch (const APIError&) {
        throw;
    } catch (const std::exception& e) {
        throw APIError::network(e.what());
    }
    APIClient::checkStatus(reply.status, reply.body);
    co_return reply;
}

}  // namespace

awaitable<std::vector<Conversation>> conversations(APIClient& client) {
    co_return co_await client.call<std::vector<Conversation>>(chat::routes::conversations);
}

awaitable<Conversation> createConversation(APIClient& client) {
    co_return co_await client.call<Conversation>(chat::routes::createConversation);
}

awaitable<void> deleteConversation(APIClient& client, std::string id) {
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
    http::Request request = requestWithBody(client, chat::routes::executeTool, JSONEncoder{}.encode(body));
    std::shared_ptr<http::Session> session = client.session();
    http::Response reply = co_await send(std::move(session), std::move(request));
    std::optional<JSONValue> value = JSONValue::parse(reply.body);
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
    body.emplace("conversationId", conversationId ? JSONValue(*conversationId) : JSONValue());
    body.emplace("timezone", client.timezone);

    http::Request request = requestWithBody(client, chat::routes::chat, JSONEncoder{}.encode(JSONValue(std::move(body))));
    for (auto& [name, value] : request.headers)
        if (name == "Accept") value = "text/event-stream";
    request.idleTimeout = CHAT_IDLE_LIMIT;
    return request;
}

}  // namespace horavo::ChatEndpoints
