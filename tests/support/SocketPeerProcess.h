#pragma once
// A Node peer from tests/peers run as a child process: its first stdout line
// is its port, every later line one JSON event. Tests wait on lines, never on
// the clock; the peer is stopped by its process id.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace horavo::test {

class PeerProcess {
public:
    // Starts `node <peers>/<script> args...` and waits for its port. Fails the
    // current test (and returns null) when the peer does not come up.
    static std::unique_ptr<PeerProcess> start(const std::string& peers, const std::string& script,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
#ifdef HORAVO_SOURCE_DIR
    static std::unique_ptr<PeerProcess> start(const std::string& script, const std::vector<std::string>& args) {
        return start(HORAVO_SOURCE_DIR "/tests/peers", script, args);
    }
#endif
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // One command line to the peer's stdin.
    void command(const std::string& line);
    // Sends a command and waits for the peer's acknowledgement of it.
    bool commandAndWait(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Waits until `count` lines (of those seen since start) contain `needle`.
    bool waitFor(const std::string& needle, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t count(const std::string& needle) const;
    std::vector<std::string> lines() const;

    // Sends the signal to the process id and reaps the child.
    void stop(int signal = 15);

private:
    PeerProcess() = default;
    void readLoop();

    pid_t pid_ = -1;
    std::string script_;
    int port_ = 0;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::size_t commandsDone_ = 0;
};

}  // namespace horavo::test
