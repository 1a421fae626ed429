#pragma once
// Certificates for the https test server, made once per test process with the
// openssl command in a private temporary folder that is removed at exit.

#include <string>

namespace horavo::test {

struct CertAndKey {
    std::string certFile;
    std::string keyFile;
};

struct TestCerts {
    std::string caFile;      // the test CA, the only one a test client trusts
    CertAndKey trusted;      // signed by the CA, for 127.0.0.1 and localhost
    CertAndKey selfSigned;   // for 127.0.0.1, signed by nobody the client trusts
    CertAndKey otherHost;    // signed by the CA, for other.example only

    // Made on first use; aborts the test program if openssl fails.
    static const TestCerts& shared();
};

}  // namespace horavo::test
