#pragma once
// A throw-away certificate authority for TLS tests, made with the openssl
// command in a fresh temporary folder that is removed again afterwards.

#include <string>

namespace horavo::testing {

struct SocketTestCerts {
    std::string folder;
    std::string caFile;          // the CA certificate (PEM)
    std::string serverKey;       // key and certificate for 127.0.0.1 and localhost
    std::string serverCert;
    std::string wrongHostKey;    // key and certificate for another host name only
    std::string wrongHostCert;

    // Fails the current test and leaves the paths empty when openssl fails.
    static SocketTestCerts make();
    SocketTestCerts() = default;
    SocketTestCerts(SocketTestCerts&& other) noexcept;
    SocketTestCerts(const SocketTestCerts&) = delete;
    SocketTestCerts& operator=(const SocketTestCerts&) = delete;
    ~SocketTestCerts();
};

}  // namespace horavo::testing
