#pragma once
// A virtual X server of the test's own: Xvfb picks a free display itself and
// writes its number on a pipe once it accepts clients (-displayfd), so
// nothing waits for a guessed time. It is stopped by its process id when the
// object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace horavo::test {

class XvfbServer {
public:
    // `screen` is WIDTHxHEIGHTxDEPTH. Throws when Xvfb cannot start or does
    // not report its display within `limit`.
    explicit XvfbServer(std::string screen = "2400x1200x24",
                        std::chrono::milliseconds limit = helperLimit) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // The write end is inherited by Xvfb under a number of its own.
        const int childEnd = 100;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], childEnd);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", std::to_string(childEnd), "-screen", "0",
                                      screen,          "-nolisten",  "tcp",                     "-noreset"};
        const int rc = spawnWith(pid_, argv, actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start /usr/bin/Xvfb (install xvfb)");
        }
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool ended = false;
        while (!ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd ready{fds[0], POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1) break;  // Xvfb ended without a display
            if (c == '\n') ended = true;
            else number.push_back(c);
        }
        ::close(fds[0]);
        if (!ended || number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not report a display");
        }
        display_ = ":" + number;
    }

    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        stopProcess(pid_, "Xvfb " + display_, SIGTERM);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace horavo::test
