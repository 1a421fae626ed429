#pragma once
// A time entry involved in an overlap, as the server names it.

#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"

namespace horavo {

struct OverlapInfo {
    std::optional<std::string> taskName = std::nullopt;
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> from = std::nullopt;  // the server's text, not parsed
    std::optional<std::string> to = std::nullopt;

    friend bool operator==(const OverlapInfo&, const OverlapInfo&) = default;

    static constexpr auto fields = std::tuple{
        optional("taskName", &OverlapInfo::taskName),
        optional("name", &OverlapInfo::name),
        optional("from", &OverlapInfo::from),
        optional("to", &OverlapInfo::to),
    };
};

}  // namespace horavo
