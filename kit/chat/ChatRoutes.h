#pragma once
// The chat's route table on the request core: every route of the chat and
// conversation endpoints, one line each, named after the operation that uses
// it (ChatEndpoints.h). All of them send the token.

#include "kit/sync/Endpoint.h"

namespace horavo::chat::routes {

using enum Id;
using enum Token;

// clang-format off
//                                            method    path                       identifier  bearer token  after the identifier
inline constexpr Route conversations        {"GET",    "/api/conversations",      none,      sent};
inline constexpr Route createConversation   {"POST",   "/api/conversations",      none,      sent};
inline constexpr Route deleteConversation   {"DELETE", "/api/conversations/",     appended,  sent};
inline constexpr Route conversationMessages {"GET",    "/api/conversations/",     appended,  sent,         "/messages"};
inline constexpr Route executeTool          {"POST",   "/api/chat/execute-tool",  none,      sent};
inline constexpr Route chat                 {"POST",   "/api/chat",               none,      sent};
// clang-format on

}  // namespace horavo::chat::routes
