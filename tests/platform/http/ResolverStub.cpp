// Loaded with LD_PRELOAD into a test's second process: a name lookup that
// never answers. A lookup of the name in HORAVO_STUB_HOLD_NAME writes one
// line to the descriptor in HORAVO_STUB_ANNOUNCE_FD and then blocks for good
// (the process ends around it); every other lookup goes on to the real one.
// Nothing is ever sent anywhere. Built without the sanitizers; an
// AddressSanitizer program needs ASAN_OPTIONS=verify_asan_link_order=0 to
// start with it.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" {

// Looked up by the test, which sends no lookup unless the stub is there.
__attribute__((visibility("default"))) int horavo_resolver_stub_loaded = 1;

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const struct addrinfo* hints, struct addrinfo** result) {
    const char* held = std::getenv("HORAVO_STUB_HOLD_NAME");
    if (node && held && std::strcmp(node, held) == 0) {
        if (const char* fd = std::getenv("HORAVO_STUB_ANNOUNCE_FD")) {
            static const char line[] = "lookup\n";
            if (::write(std::atoi(fd), line, sizeof line - 1) < 0) {
                // The test then fails on its own wait.
            }
        }
        for (;;) ::pause();
    }
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!real) return EAI_FAIL;
    return real(node, service, hints, result);
}

}  // extern "C"
