#pragma once
// A loopback port kept for one test from start to end: a socket bound to it
// that never listens. It is bound with SO_REUSEADDR, so a server that sets
// it too (the development server, the Node peers, Asio's acceptors) listens
// on the port beside it; the kernel gives the port to no other socket of the
// machine while it is held, whatever binds or connects meanwhile. While no
// server listens there, a connection to it is refused, as by a server that
// is down; a server stopped and started again on it finds it free.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace horavo::test {

class HeldPort {
public:
    // Fails the current test when no port can be bound (port() is 0 then).
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback port could be held: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace horavo::test
