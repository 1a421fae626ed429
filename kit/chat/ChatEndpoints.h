#pragma once
// The chat and conversation endpoints of the service, on the request core of
// APIClient: list, create and delete conversations, read a conversation's
// stored messages, run one of the assistant's tools on the server, and build
// the streaming request of a chat turn (which SSEStreamer sends).
//
// The coroutines throw APIError for every failed request; a refused
// identifier ("", "." or "..") throws APIError (client, status 0) before
// anything is sent. Like every request of the client, they run to their end
// when the awaiting task is cancelled, and they touch the client only until
// the request goes out, so it may be destroyed while they are in flight.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "kit/chat/ChatMessage.h"
#include "kit/model/Conversation.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "platform/http/Session.h"

namespace horavo::ChatEndpoints {

// In the server's order.
boost::asio::awaitable<std::vector<Conversation>> conversations(APIClient& client);
// A POST without a body.
boost::asio::awaitable<Conversation> createConversation(APIClient& client);
// The reply body is not read: any accepted answer is a success.
boost::asio::awaitable<void> deleteConversation(APIClient& client, std::string id);
// In the server's order.
boost::asio::awaitable<std::vector<StoredChatMessage>> messages(APIClient& client, std::string conversationId);

// Runs a tool with the client's time zone. The reply as a JSON value; JSON
// null when it is no JSON (an empty body included). Arguments that cannot be
// encoded (a NaN or infinite number) throw EncodingError before anything is sent.
boost::asio::awaitable<JSONValue> executeTool(APIClient& client, std::string name, JSONValue args);

// The request of one chat turn, built and not sent: POST with the chat id,
// the messages' sent form, "trigger" "submit-message", the conversation id
// (null when absent) and the client's time zone; "Accept:
// text/event-stream"; at most 300 s without data. Throws EncodingError for
// a body that cannot be encoded and std::length_error for a message nested
// too deeply, rather than sending a body that says less than the caller's.
http::Request chatRequest(const APIClient& client, const std::string& chatId, const std::vector<ChatMessage>& messages,
                          const std::optional<std::string>& conversationId);

}  // namespace horavo::ChatEndpoints
