#pragma once
// A gate that a test opens for its second process one step at a time: a FIFO
// the test holds open at both ends, so that neither side's open waits for the
// other and a step let through before the other process reads is kept for
// it. The other process opens the FIFO for reading and takes one byte per
// step (awaitStep); when the test goes, the FIFO ends, and a process still
// waiting at it is let go instead of waiting for ever.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace horavo::test {

class ProcessGate {
public:
    explicit ProcessGate(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path_.string());
    }
    ~ProcessGate() { ::close(fd_); }
    ProcessGate(const ProcessGate&) = delete;
    ProcessGate& operator=(const ProcessGate&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Lets the other process take one more step.
    void open() {
        const char step = 's';
        while (::write(fd_, &step, 1) < 0 && errno == EINTR) {
        }
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// In the other process: the gate's read end, or -1. Opened without waiting
// for a writer, so that a test that has gone already cannot hold it here.
inline int openGate(const char* path) {
    const int gate = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (gate >= 0 && ::fcntl(gate, F_SETFL, ::fcntl(gate, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(gate);
        return -1;
    }
    return gate;
}

// In the other process: waits until the test lets one step through. False
// when the test has gone (or the gate cannot be read).
inline bool awaitStep(int gate) {
    char step;
    for (;;) {
        const auto got = ::read(gate, &step, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace horavo::test
