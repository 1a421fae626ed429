#pragma once
// The development server's HTTP side: HTTP/1.1 with keep-alive on 127.0.0.1
// only, a 1 MiB body cap, every request handed to one DevService on the
// io_context's thread. It keeps no request log, except of the timer
// requests when asked to (TimerOptions).

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/dev-server/DevService.h"

namespace horavo::dev {

// For trying the clients' timer queue against a slow server: every request
// of a path under /api/timer waits `delay` before it is handled, and with a
// log file each is written there as one JSON line when it arrives
// ({"event":"received","id":N,"method":...,"path":...,"body":...}) and one
// when it is answered ({"event":"answered","id":N,"status":...}). Lines are
// flushed as they are written, so another process can follow the file.
//
// With a gate (a FIFO), a test stages a moment in the middle of a send: the
// server reads one command a line from it, "close" or "open". While the gate
// is closed, every timer change (a POST under /api/timer) that arrives waits
// there, after its "received" line, until "open" lets all of them go on.
// Each command and each change held is told through `note` ("gate closed",
// "gate open", "held N" with the request's id in the log).
struct TimerOptions {
    std::chrono::milliseconds delay{0};
    std::optional<std::filesystem::path> log;
    std::optional<std::filesystem::path> gate;
    std::function<void(const std::string&)> note;
};

class DevServer {
public:
    // Listens on 127.0.0.1:port (0 for any free port) at once. Throws when
    // the timer log or the gate cannot be opened.
    DevServer(boost::asio::io_context& io, std::uint16_t port, std::shared_ptr<DevService> service,
              TimerOptions timer = {});
    ~DevServer();

    std::uint16_t port() const;
    // Stops accepting and closes the listener; open connections end with their next read.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace horavo::dev
