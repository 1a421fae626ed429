#pragma once
// The server's view of the one running timer, as the timer routes return it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"

namespace horavo {

struct ServerTimerState {
    bool running = false;
    std::optional<std::string> taskId = std::nullopt;
    std::optional<int64_t> startTime = std::nullopt;  // epoch milliseconds

    friend bool operator==(const ServerTimerState&, const ServerTimerState&) = default;

    // Encoding follows the table; decoding is lenient about the start.
    static constexpr auto fields = std::tuple{
        defaulted("running", &ServerTimerState::running),
        optional("taskId", &ServerTimerState::taskId),
        optional("startTime", &ServerTimerState::startTime),
    };

    // "running" must be a flag when given (false when missing or null) and
    // "taskId" a text; "startTime" is read leniently (integer, fractional
    // number cut toward zero, ISO text) and is absent whenever it cannot be
    // read, a number beyond the 64-bit range included.
    static ServerTimerState decodeJSON(const KeyedDecoder& in);
};

}  // namespace horavo
