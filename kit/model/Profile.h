#pragma once
// The signed-in user's profile.

#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"

namespace horavo {

struct Profile {
    std::optional<std::string> id = std::nullopt;
    std::string email{};        // empty when the server sends none
    std::string displayName{};  // empty when the server sends none

    friend bool operator==(const Profile&, const Profile&) = default;

    static constexpr auto fields = std::tuple{
        optional("id", &Profile::id),
        defaulted("email", &Profile::email),
        defaulted("displayName", &Profile::displayName),
    };
};

}  // namespace horavo
