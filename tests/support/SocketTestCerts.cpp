/*
 * Makes a certificate authority and two server certificates signed by it, by running openssl in a
 * new temporary folder. The authority comes first because both leaves are signed with its files,
 * and the paths are filled in only after every step has succeeded. A non-empty folder means this
 * object owns the directory: the destructor removes it, and a move hands that duty on.
 */
#include "tests/support/SocketTestCerts.h"

#include "tests/support/SocketPeerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace horavo::testing {

namespace {

// Makes a key with a signing request, then has the CA sign it; a failed first step skips the
// second. The extension file is written through a temporary stream, which is closed at the end of
// its statement and so complete before openssl reads it.
bool makeLeaf(const std::string& dir, const std::string& name, const std::string& subjectAltName) {
    const std::string key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr";
    const std::string ext = dir + "/" + name + ".ext";
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" << subjectAltName
                       << "\n";
    return runProgram({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + name}) == 0 &&
           runProgram({"openssl", "x509", "-req", "-in", csr, "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                       "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", dir + "/" + name + ".pem"}) == 0;
}

}  // namespace

SocketTestCerts SocketTestCerts::make() {
    SocketTestCerts certs;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/horavo-certs-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return certs;
    }
    const std::string dir = buffer.data();
    // Set before openssl runs, so a failed run's partial files are removed with the object too.
    certs.folder = dir;
    const bool ok =
        runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Horavo Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"}) == 0 &&
        makeLeaf(dir, "server", "IP:127.0.0.1,DNS:localhost") && makeLeaf(dir, "wrong", "DNS:wrong-host.invalid");
    if (!ok) {
        ADD_FAILURE() << "openssl could not make the test certificates";
        return certs;
    }
    certs.caFile = dir + "/ca.pem";
    certs.serverKey = dir + "/server.key";
    certs.serverCert = dir + "/server.pem";
    certs.wrongHostKey = dir + "/wrong.key";
    certs.wrongHostCert = dir + "/wrong.pem";
    return certs;
}

// The exchange surely empties other.folder. A plain move promises no particular value, and a
// leftover path would make the moved-from object delete the folder now in use here.
SocketTestCerts::SocketTestCerts(SocketTestCerts&& other) noexcept
    : folder(std::exchange(other.folder, {})),
      caFile(std::move(other.caFile)),
      serverKey(std::move(other.serverKey)),
      serverCert(std::move(other.serverCert)),
      wrongHostKey(std::move(other.wrongHostKey)),
      wrongHostCert(std::move(other.wrongHostCert)) {}

SocketTestCerts::~SocketTestCerts() {
    if (folder.empty()) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace horavo::testing
