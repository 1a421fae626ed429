/*
 * Creates one CA and three server certificates with openssl: one good, one for another host name
 * and one signed by its own key. shared() builds them on first use in a scratch directory and
 * hands out the same set afterwards. The steps run in order, as the configuration file and the CA
 * must exist before a certificate can be signed, and a failed step ends the program.
 */
#include "tests/support/TestCerts.h"

#include "tests/support/ProcessEnd.h"
#include "tests/support/ScratchDirectory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace horavo::test {

namespace {

// Each openssl call picks one extension section by name. The two leaf sections differ only in
// subjectAltName, and the CN given here is replaced by -subj in each request.
const char* CONFIG = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Horavo Test
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
[other_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
)";

// Runs openssl with the arguments as given (no shell), output silenced.
void openssl(std::vector<std::string> args) {
    // The program name goes in before the pointers are taken, because an insertion can move the
    // strings.
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn becomes an empty status, so it ends in the same branch as a failed wait or a
    // non-zero exit code.
    const std::optional<int> status = rc == 0 ? awaitProcess(pid, "openssl " + args[1]) : std::nullopt;
    if (!status || exitCodeOf(*status) != 0) {
        std::fprintf(stderr, "openssl %s failed\n", args.size() > 1 ? args[1].c_str() : "");
        std::abort();
    }
}

// -nodes leaves the private key unencrypted, so the server can load it without a passphrase.
const std::vector<std::string> EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TestCerts make(const std::filesystem::path& dir) {
    auto file = [&](const char* name) { return (dir / name).string(); };
    const std::string cnf = file("openssl.cnf");
    // The temporary stream closes at the end of this statement, so openssl finds the whole file.
    std::ofstream(cnf) << CONFIG;

    TestCerts certs;
    certs.caFile = file("ca.pem");
    const std::string caKey = file("ca.key");
    openssl(concat({"req", "-x509", "-config", cnf, "-extensions", "ca_ext", "-subj", "/CN=Horavo Test CA", "-days",
                    "3", "-keyout", caKey, "-out", certs.caFile},
                   EC_KEY));

    // Makes key, request and certificate under one base name: "server" gives server.key,
    // server.csr and server.pem. Each call needs its own serial, since certificates from one
    // issuer must not share one.
    auto signedBy = [&](const char* name, const char* host, const char* ext, int serial) {
        CertAndKey out{file((std::string(name) + ".pem").c_str()), file((std::string(name) + ".key").c_str())};
        const std::string csr = file((std::string(name) + ".csr").c_str());
        openssl(concat({"req", "-new", "-config", cnf, "-subj", std::string("/CN=") + host, "-keyout", out.keyFile,
                        "-out", csr},
                       EC_KEY));
        openssl({"x509", "-req", "-in", csr, "-CA", certs.caFile, "-CAkey", caKey, "-set_serial",
                 std::to_string(serial), "-days", "2", "-extfile", cnf, "-extensions", ext, "-out", out.certFile});
        return out;
    };
    certs.trusted = signedBy("server", "127.0.0.1", "server_ext", 1001);
    certs.otherHost = signedBy("other", "other.example", "other_ext", 1002);

    // Uses the same extensions as the trusted certificate, so the names match and only the missing
    // CA signature sets it apart.
    certs.selfSigned = {file("self.pem"), file("self.key")};
    openssl(concat({"req", "-x509", "-config", cnf, "-extensions", "server_ext", "-subj", "/CN=127.0.0.1", "-days",
                    "2", "-keyout", certs.selfSigned.keyFile, "-out", certs.selfSigned.certFile},
                   EC_KEY));
    return certs;
}

}  // namespace

const TestCerts& TestCerts::shared() {
    // Made once, thread-safely, on first use; the folder goes at exit.
    static const test::ScratchDirectory folder;
    // Made after folder, since its files live there; statics are destroyed in reverse order, so
    // the folder is removed last.
    static const TestCerts certs = make(folder.path());
    return certs;
}

}  // namespace horavo::test
