#pragma once
// Ids the chat makes itself: stored tool calls and text blocks without an id,
// and new assistant messages.

#include <string>

namespace horavo {

// A fresh random UUID as upper-case 8-4-4-4-12 hexadecimal text (36 characters).
std::string newChatUUID();

// "msg-" and the first 12 characters of a fresh UUID.
std::string newChatMessageId();

}  // namespace horavo
