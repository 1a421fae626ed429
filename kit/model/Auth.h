#pragma once
// The answer to a sign-in. Not comparable: it carries a secret and is only
// ever taken apart.

#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"
#include "kit/model/Time.h"

namespace horavo {

struct AuthTokenResponse {
    struct User {
        std::string id;
        std::string email;

        static constexpr auto fields = std::tuple{
            field("id", &User::id),
            field("email", &User::email),
        };
    };

    std::string token;
    std::optional<Date> expiresAt = std::nullopt;
    User user;

    static constexpr auto fields = std::tuple{
        field("token", &AuthTokenResponse::token),
        optional("expiresAt", &AuthTokenResponse::expiresAt),
        field("user", &AuthTokenResponse::user),
    };
};

}  // namespace horavo
