#pragma once
// The race answer: when each member tracked time over a span of days.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"

namespace horavo {

struct RaceResponse {
    // Same JSON shape as TaskGroupRef.
    struct User {
        std::string id;
        std::string name;
        std::optional<std::string> color = std::nullopt;  // absent: the race picks a palette colour from the id

        friend bool operator==(const User&, const User&) = default;

        static constexpr auto fields = std::tuple{
            field("id", &User::id),
            field("name", &User::name),
            optional("color", &User::color),
        };
    };

    struct Event {
        std::string userId;
        int64_t from = 0;  // epoch milliseconds
        int64_t to = 0;

        friend bool operator==(const Event&, const Event&) = default;

        static constexpr auto fields = std::tuple{
            field("userId", &Event::userId),
            field("from", &Event::from),
            field("to", &Event::to),
        };
    };

    std::string from;  // day keys
    std::string to;
    int64_t rangeStart = 0;  // epoch milliseconds
    int64_t rangeEnd = 0;
    std::vector<User> users;
    std::vector<Event> events;

    friend bool operator==(const RaceResponse&, const RaceResponse&) = default;

    static constexpr auto fields = std::tuple{
        field("from", &RaceResponse::from),
        field("to", &RaceResponse::to),
        field("rangeStart", &RaceResponse::rangeStart),
        field("rangeEnd", &RaceResponse::rangeEnd),
        field("users", &RaceResponse::users),
        field("events", &RaceResponse::events),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::RaceResponse::User> : horavo::Hasher {};
template <>
struct std::hash<horavo::RaceResponse::Event> : horavo::Hasher {};
