#pragma once
// Runs a helper program as a second process with its standard output on a
// pipe, for tests that need another process using the same files.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
        bool timedReads = false;           // read with readLineWithin (no buffer hides what has arrived)
    };

    explicit ChildProcess(std::vector<std::string> argv) : ChildProcess(std::move(argv), Options{}) {}

    ChildProcess(std::vector<std::string> argv, Options options) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        int in[2] = {-1, -1};
        if (options.input && ::pipe(in) != 0) throw std::runtime_error("pipe failed");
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
        out_ = ::fdopen(fds[0], "r");
        if (options.timedReads) std::setvbuf(out_, nullptr, _IONBF, 0);
    }

    pid_t pid() const { return pid_; }

    // Everything it prints from here to its end.
    std::string readAll() {
        std::string text;
        while (auto line = readLine()) text += *line + "\n";
        return text;
    }

    ~ChildProcess() {
        if (out_) std::fclose(out_);
        if (!exited_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child printed, without its line break; none at the end.
    std::optional<std::string> readLine() {
        std::string line;
        int c;
        while ((c = std::fgetc(out_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty()) return std::nullopt;
        return line;
    }

    // The next line the child prints within `limit`, without its line break;
    // none when it does not come in time (what came of it is kept for the
    // next call) or the output has ended. Needs Options::timedReads.
    std::optional<std::string> readLineWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return std::nullopt;
            pollfd ready{::fileno(out_), POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0) return std::nullopt;
            if (polled == 0) continue;  // the deadline check ends it
            char c = 0;
            const auto got = ::read(::fileno(out_), &c, 1);
            if (got <= 0) {
                outputEnded_ = true;
                if (partial_.empty()) return std::nullopt;
                return std::exchange(partial_, std::string());
            }
            if (c == '\n') return std::exchange(partial_, std::string());
            partial_.push_back(c);
        }
    }

    // Whether readLineWithin has met the end of the output.
    bool outputEnded() const { return outputEnded_; }

    // Whether the child has ended, without waiting.
    bool exited() {
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }

    // Waits for the end; the exit code, or -1 when it did not exit normally.
    int wait() {
        if (!exited_) {
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string partial_;
    bool outputEnded_ = false;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace horavo::test
