#pragma once
// Runs a helper program as a second process with its standard output on a
// pipe, for tests that need another process using the same files. Every wait
// on it is bounded (Options::limit) and says what it waited for when the
// limit passes; a child still running when the object goes is stopped by its
// process id and reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ProcessEnd.h"

extern char** environ;

namespace horavo::test {

// posix_spawn of argv[0] with `actions`, which it destroys, and this
// process's environment: 0, or the error number.
inline int spawnWith(pid_t& pid, std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

class ChildProcess {
public:
    struct Options {
        std::optional<std::string> input;  // written to its standard input, which is then closed
        bool withStderr = false;           // standard error on the same pipe as standard output
        // The longest readLine, wait and a loop on exited() wait for it.
        std::chrono::milliseconds limit = helperLimit;
    };

    explicit ChildProcess(std::vector<std::string> argv) : ChildProcess(std::move(argv), Options{}) {}

    ChildProcess(std::vector<std::string> argv, Options options)
        : name_(argv.empty() ? std::string() : argv[0]), limit_(options.limit) {
        // Close-on-exec, so that a child spawned meanwhile from another
        // thread does not inherit this one's ends (its output would then not
        // end before that unrelated child does); the child's own standard
        // streams are dup2 copies, which keep no such flag.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int in[2] = {-1, -1};
        if (options.input && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (options.withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (options.input) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, in[0]);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        const int rc = spawnWith(pid_, argv, actions);
        ::close(fds[1]);
        if (options.input) {
            ::close(in[0]);
            if (rc == 0) {
                [[maybe_unused]] const auto wrote = ::write(in[1], options.input->data(), options.input->size());
            }
            ::close(in[1]);
        }
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("posix_spawn failed");
        }
        out_ = fds[0];
        started_ = std::chrono::steady_clock::now();
    }

    pid_t pid() const { return pid_; }

    // Everything it prints from here to its end.
    std::string readAll() {
        std::string text;
        while (auto line = readLine()) text += *line + "\n";
        return text;
    }

    ~ChildProcess() {
        if (out_ >= 0) ::close(out_);
        // A child still running here belongs to a test that has ended (or failed).
        if (!exited_) stopProcess(pid_, name_, SIGTERM);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child printed, without its line break; none at the
    // end, or when none came within the limit (which is reported).
    std::optional<std::string> readLine() {
        auto line = readLineWithin(limit_);
        if (!line && !outputEnded_)
            std::fprintf(stderr, "test: no line from %s (pid %d) within %lld ms\n", name_.c_str(),
                         static_cast<int>(pid_), static_cast<long long>(limit_.count()));
        return line;
    }

    // The next line the child prints within `limit`, without its line break;
    // none when it does not come in time (what came of it is kept for the
    // next call) or the output has ended.
    std::optional<std::string> readLineWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            if (outputEnded_) {
                if (buffered_.empty()) return std::nullopt;
                return std::exchange(buffered_, std::string());
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return std::nullopt;
            pollfd ready{out_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled < 0) return std::nullopt;
            if (polled == 0) continue;  // the deadline check ends it
            char chunk[4096];
            const auto got = ::read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) outputEnded_ = true;
            else buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Whether readLineWithin has met the end of the output.
    bool outputEnded() const { return outputEnded_; }

    // Whether the child has ended, without waiting. One that runs past the
    // limit (counted from its start) is reported, killed and counts as ended,
    // so that a loop on this stays bounded.
    bool exited() {
        if (exited_) return true;
        if (auto status = waitForExit(pid_, std::chrono::milliseconds(0))) {
            finish(*status);
        } else if (std::chrono::steady_clock::now() - started_ > limit_) {
            std::fprintf(stderr, "test: %s (pid %d) still runs after %lld ms\n", name_.c_str(),
                         static_cast<int>(pid_), static_cast<long long>(limit_.count()));
            finish(stopProcess(pid_, name_, SIGKILL));
        }
        return exited_;
    }

    // Waits for the end, at most the limit (then it is reported and killed);
    // the exit code, or -1 when it did not exit normally.
    int wait() {
        if (!exited_) {
            const auto status = awaitProcess(pid_, name_, limit_);
            finish(status.value_or(-1));
        }
        return exitCodeOf(status_);
    }

private:
    void finish(int status) {
        exited_ = true;
        status_ = status;
    }

    pid_t pid_ = -1;
    std::string name_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point started_;
    int out_ = -1;
    std::string buffered_;
    bool outputEnded_ = false;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace horavo::test
