#pragma once
// The development server's HTTP side: HTTP/1.1 with keep-alive on 127.0.0.1
// only, a 1 MiB body cap, every request handed to one DevService on the
// io_context's thread. It keeps no request log.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

#include "tools/dev-server/DevService.h"

namespace horavo::dev {

class DevServer {
public:
    // Listens on 127.0.0.1:port (0 for any free port) at once.
    DevServer(boost::asio::io_context& io, std::uint16_t port, std::shared_ptr<DevService> service);
    ~DevServer();

    std::uint16_t port() const;
    // Stops accepting and closes the listener; open connections end with their next read.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace horavo::dev
