/*
 * Waits for child processes against a deadline, collects their wait status and turns to SIGKILL
 * when the time runs out. stopProcess and awaitProcess both rest on waitForExit, which gathers the
 * status through reapNow without blocking in waitpid. A child's status can be collected once only,
 * so whoever gets it must keep it. childrenOfThisProcess stands apart and scans /proc for
 * processes whose parent is this one.
 */
#include "tests/support/ProcessEnd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace horavo::test {

namespace {

// Has three results: the wait status of a child that has ended, -1 when waitpid fails, and none
// while the child still runs.
std::optional<int> reapNow(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return -1;  // not our child (any more): nothing to wait for
        return std::nullopt;
    }
}

}  // namespace

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    // A limit of zero or less makes this a single look without waiting.
    if (auto status = reapNow(pid); status || limit.count() <= 0) return status;
#ifdef SYS_pidfd_open
    // The process's own descriptor turns readable when it ends: the wait is
    // for that event, not for a guessed time.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A negative descriptor means the kernel gave none; the sleeping loop at the end then does the
    // waiting.
    if (fd >= 0) {
        for (;;) {
            // Worked out anew on each round, so that interrupting signals do not lengthen the
            // wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            pollfd ended{fd, POLLIN, 0};
            // A negative timeout would make poll wait without end, hence the floor of 0.
            const int polled = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (polled < 0 && errno == EINTR) continue;
            ::close(fd);
            // One last look, so that a child ending just as the time ran out is still reaped.
            if (polled <= 0) return reapNow(pid);
            for (;;) {  // ended: the status is there at once
                if (auto status = reapNow(pid)) return status;
                if (clock::now() >= deadline) return std::nullopt;
            }
        }
    }
#endif
    // Without process descriptors: look again every few milliseconds.
    while (clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (auto status = reapNow(pid)) return status;
    }
    return std::nullopt;
}

int stopProcess(pid_t pid, const std::string& what, int signal, std::chrono::milliseconds limit) {
    // To kill(), 0 and negative numbers mean process groups, 0 being the caller's own, so they
    // must not get that far.
    if (pid <= 0) return 0;
    ::kill(pid, signal);
    if (auto status = waitForExit(pid, limit)) return *status;
    std::fprintf(stderr, "test: %s (pid %d) did not end within %lld ms of signal %d; killing it\n", what.c_str(),
                 static_cast<int>(pid), static_cast<long long>(limit.count()), signal);
    ::kill(pid, SIGKILL);
    if (auto status = waitForExit(pid, std::chrono::seconds(20))) return *status;
    std::fprintf(stderr, "test: %s (pid %d) is still there after SIGKILL\n", what.c_str(), static_cast<int>(pid));
    // The same value that reapNow gives for a failed waitpid, so -1 never means a normal exit.
    return -1;
}

std::optional<int> awaitProcess(pid_t pid, const std::string& what, std::chrono::milliseconds limit) {
    if (auto status = waitForExit(pid, limit)) return status;
    std::fprintf(stderr, "test: waited %lld ms for %s (pid %d) to end; killing it\n",
                 static_cast<long long>(limit.count()), what.c_str(), static_cast<int>(pid));
    // The status is dropped: the caller gets none even if the child ended by itself just before
    // the signal.
    stopProcess(pid, what, SIGKILL);
    return std::nullopt;
}

// A child that calls exit(3) gives 3 and one killed by a signal gives -1. The -1 of a failed wait
// also stays -1, as its low bits do not read as a normal exit.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::vector<ChildInfo> childrenOfThisProcess() {
    std::vector<ChildInfo> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries that are numbers throughout are processes; names such as "self" are passed
        // over.
        if (*end != '\0' || pid <= 0) continue;
        // Plain reads: a process that ends meanwhile makes read() fail with
        // ESRCH, which a file stream would throw out of its buffer.
        const int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string stat;
        char chunk[512];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) stat.append(chunk, static_cast<std::size_t>(got));
        ::close(fd);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto open = stat.find('(');
        // Searched from the end because the name may hold ')' itself: "12 (a) b) S 7" gives the
        // name "a) b" and the parent 7.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (!(rest >> state >> ppid) || ppid != self) continue;
        children.push_back({static_cast<pid_t>(pid), stat.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    return children;
}

}  // namespace horavo::test
