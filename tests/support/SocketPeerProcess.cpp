/*
 * Runs a Node script as a child process with pipes on its stdin and stdout, so a test can send it
 * command lines and wait for the lines it prints. A reader thread splits the output into lines_,
 * counts acknowledgements and wakes waiters through changed_; mutex_ guards lines_, ended_ and
 * commandsDone_, which that thread shares with the callers. Teardown has a fixed order: kill the
 * child, close its stdin, join the reader, and only then close the descriptor the reader uses.
 */
#include "tests/support/SocketPeerProcess.h"
#include "tests/support/ProcessEnd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace horavo::test {

namespace {

// The pointers borrow from args, so args must stay alive and unchanged until the spawn call has
// returned.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& arg : args) out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

// Counts matching lines, not matches: a line holding the needle twice counts once. Callers passing
// lines_ must hold mutex_.
std::size_t countIn(const std::vector<std::string>& lines, const std::string& needle) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::start(const std::string& folder, const std::string& script,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds timeout) {
    if (access((folder + "/node_modules").c_str(), F_OK) != 0) {
        ADD_FAILURE() << "tests/peers has no node_modules: run `make peers` first";
        return nullptr;
    }
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0 and 1 do
    // not inherit the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> full{"node", folder + "/" + script};
    full.insert(full.end(), args.begin(), args.end());
    auto argv = argvOf(full);
    std::unique_ptr<PeerProcess> peer(new PeerProcess());
    peer->script_ = script;
    const int rc = posix_spawnp(&peer->pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the child's ends. While it held out[1], the reader would never see
    // end of file after the child exits.
    close(in[0]);
    close(out[1]);
    peer->stdinFd_ = in[1];
    peer->stdoutFd_ = out[0];
    if (rc != 0) {
        // After a failed spawn the pid has no defined value; -1 turns stop() in the destructor
        // into a no-op.
        peer->pid_ = -1;
        ADD_FAILURE() << "could not start node";
        return nullptr;
    }
    peer->reader_ = std::thread([p = peer.get()] { p->readLoop(); });
    std::unique_lock lock(peer->mutex_);
    // A peer that exits early sets ended_, so the failure shows at once instead of after the whole
    // timeout.
    peer->changed_.wait_for(lock, timeout, [&] { return !peer->lines_.empty() || peer->ended_; });
    if (peer->lines_.empty()) {
        lock.unlock();
        ADD_FAILURE() << "peer " << script << " printed no port";
        return nullptr;
    }
    peer->port_ = std::atoi(peer->lines_.front().c_str());
    return peer;
}

PeerProcess::~PeerProcess() {
    stop(SIGKILL);
    if (stdinFd_ >= 0) close(stdinFd_);
    if (reader_.joinable()) reader_.join();
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

// A read can end in mid-line, so the rest waits in pending: "12" followed by "34\n{" stores "1234"
// and keeps "{". Text after the last newline is dropped when the stream ends.
void PeerProcess::readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            std::lock_guard lock(mutex_);
            if (line.find("{\"ev\":\"done\"") == 0) ++commandsDone_;
            lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void PeerProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from the first unwritten
        // byte.
        const ssize_t n = write(stdinFd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// The count is taken before sending, so a quick acknowledgement is not missed: with 2 done before,
// the wait ends at 3. Only the number is compared, so a done line still due from an earlier
// command() also satisfies it.
bool PeerProcess::commandAndWait(const std::string& line, std::chrono::milliseconds timeout) {
    std::size_t before;
    {
        std::lock_guard lock(mutex_);
        before = commandsDone_;
    }
    command(line);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commandsDone_ > before || ended_; }) &&
           commandsDone_ > before;
}

bool PeerProcess::waitFor(const std::string& needle, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait also ends when the output does, so the count is checked again to tell success from
    // a peer that ended.
    return changed_.wait_for(lock, timeout, [&] { return countIn(lines_, needle) >= count || ended_; }) &&
           countIn(lines_, needle) >= count;
}

std::size_t PeerProcess::count(const std::string& needle) const {
    std::lock_guard lock(mutex_);
    return countIn(lines_, needle);
}

std::vector<std::string> PeerProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void PeerProcess::stop(int signal) {
    if (pid_ <= 0) return;
    stopProcess(pid_, "node " + script_, signal);
    // Forgetting the pid lets the destructor call stop() again without signalling a process that
    // has since been given the same id.
    pid_ = -1;
}

}  // namespace horavo::test
