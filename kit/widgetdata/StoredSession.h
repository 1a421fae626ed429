#pragma once
// The signed-in session shared by the host application and the widgets.
// Coded with the plain JSON coders; all four fields are required texts.

#include <string>
#include <tuple>

#include "kit/model/Codec.h"

namespace horavo {

struct StoredSession {
    std::string server;  // base URL of the service signed in to
    std::string token;   // bearer token
    std::string userId;
    std::string email;

    friend bool operator==(const StoredSession&, const StoredSession&) = default;

    static constexpr auto fields = std::tuple{
        field("server", &StoredSession::server),
        field("token", &StoredSession::token),
        field("userId", &StoredSession::userId),
        field("email", &StoredSession::email),
    };
};

}  // namespace horavo
