// Loaded with LD_PRELOAD into a second process: fails one read(), pread() or
// pread64() of one file, the Nth since the process started, with a chosen
// error number, as a failing disk (EIO) or a kernel out of memory (ENOMEM)
// does; every other call goes on to the real one. Set by the environment:
//   HORAVO_FAIL_READ_FILE   the file (its path as /proc/self/fd shows it)
//   HORAVO_FAIL_READ_AT     N, counted from 1
//   HORAVO_FAIL_READ_ERRNO  the error number (5 for EIO, 12 for ENOMEM)
//   HORAVO_FAIL_READ_LOG    a file that gets "failed N" once the read was
//                           failed, and "reads COUNT" when the process ends
// It fails opens the same way: open(), open64(), openat() and openat64() of
// one path (as the caller spells it), from the Nth since the process
// started, as a process out of descriptors (EMFILE, ENFILE) or a failing
// disk (EIO) does:
//   HORAVO_FAIL_OPEN_FILE   the path
//   HORAVO_FAIL_OPEN_AT     N, counted from 1
//   HORAVO_FAIL_OPEN_TIMES  how many opens in a row fail from there (1)
//   HORAVO_FAIL_OPEN_ERRNO  the error number
// and HORAVO_FAIL_READ_LOG gets "failed open N" for each.
// Built without the sanitizers; a sanitized program needs
// ASAN_OPTIONS=verify_asan_link_order=0 to start with it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, size_t, off64_t);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

std::atomic<long> seen{0};
std::atomic<long> opened{0};

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void note(const char* line) {
    const char* log = setting("HORAVO_FAIL_READ_LOG");
    if (!log) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line, std::strlen(line));
    (void)written;
    ::close(fd);
}

// Whether this read of `fd` is the one to fail; counts the reads of the file.
bool failsNow(int fd) {
    const char* target = setting("HORAVO_FAIL_READ_FILE");
    if (!target) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    if (size < 0) return false;
    path[size] = '\0';
    if (std::strcmp(path, target) != 0) return false;
    const long number = seen.fetch_add(1) + 1;
    const char* at = setting("HORAVO_FAIL_READ_AT");
    if (!at || std::atol(at) != number) return false;
    char line[64];
    std::snprintf(line, sizeof line, "failed %ld\n", number);
    note(line);
    return true;
}

int chosenError() {
    const char* value = setting("HORAVO_FAIL_READ_ERRNO");
    return value ? std::atoi(value) : EIO;
}

// Whether this open of `path` is one to fail (errno set then); counts the
// opens of the path.
bool openFailsNow(const char* path) {
    const char* target = setting("HORAVO_FAIL_OPEN_FILE");
    if (!target || !path || std::strcmp(path, target) != 0) return false;
    const long number = opened.fetch_add(1) + 1;
    const char* at = setting("HORAVO_FAIL_OPEN_AT");
    const char* times = setting("HORAVO_FAIL_OPEN_TIMES");
    const long first = at ? std::atol(at) : 0;
    if (first <= 0 || number < first || number >= first + (times ? std::atol(times) : 1)) return false;
    char line[64];
    std::snprintf(line, sizeof line, "failed open %ld\n", number);
    note(line);
    const char* error = setting("HORAVO_FAIL_OPEN_ERRNO");
    errno = error ? std::atoi(error) : EIO;
    return true;
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct AtExit {
    ~AtExit() {
        char line[64];
        std::snprintf(line, sizeof line, "reads %ld\n", seen.load());
        note(line);
    }
} atExit;

// The real call, unless this is the read to fail.
template <class Fn, class... Args>
ssize_t failOr(Fn real, int fd, Args... args) {
    if (failsNow(fd)) {
        errno = chosenError();
        return -1;
    }
    return real(fd, args...);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
    static const ReadFn real = next<ReadFn>("read");
    return failOr(real, fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const PreadFn real = next<PreadFn>("pread");
    return failOr(real, fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    static const Pread64Fn real = next<Pread64Fn>("pread64");
    return failOr(real, fd, buffer, size, offset);
}

// The mode argument of an open that creates the file.
#define HORAVO_OPEN_MODE(flags, last)                                   \
    mode_t mode = 0;                                                    \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                              \
        va_list args;                                                   \
        va_start(args, last);                                           \
        mode = static_cast<mode_t>(va_arg(args, int));                  \
        va_end(args);                                                   \
    }

int open(const char* path, int flags, ...) {
    static const OpenFn real = next<OpenFn>("open");
    HORAVO_OPEN_MODE(flags, flags)
    return openFailsNow(path) ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const OpenFn real = next<OpenFn>("open64");
    HORAVO_OPEN_MODE(flags, flags)
    return openFailsNow(path) ? -1 : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const OpenatFn real = next<OpenatFn>("openat");
    HORAVO_OPEN_MODE(flags, flags)
    return openFailsNow(path) ? -1 : real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static const OpenatFn real = next<OpenatFn>("openat64");
    HORAVO_OPEN_MODE(flags, flags)
    return openFailsNow(path) ? -1 : real(dir, path, flags, mode);
}

}  // extern "C"
