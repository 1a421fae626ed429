// A termination signal while the sign-in waits for its password, on a
// terminal (a pseudo-terminal, Ctrl-C typed there or the signal sent) and
// through a pipe: every run ends with status 128 + the signal's number and
// the signal's one line, never "no password", and the terminal has its echo
// back. HORAVO_TEST_PROMPT_RUNS sets how many runs each case makes (3).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/HeldPort.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

int runsEach() {
    const char* text = std::getenv("HORAVO_TEST_PROMPT_RUNS");
    const long runs = text ? std::strtol(text, nullptr, 10) : 3;
    return runs > 0 ? static_cast<int>(runs) : 3;
}

// Reads `fd` until `done` holds for what came, or the output ends; false
// when helperLimit passed first.
template <class Done>
bool readInto(int fd, std::string& text, Done done) {
    const auto limit = std::chrono::steady_clock::now() + helperLimit;
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char chunk[512];
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;  // the end (EIO once the terminal's last holder has gone)
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

bool never(const std::string&) { return false; }

std::vector<std::string> signInArgs(const HeldPort& nobody) {
    // Nothing listens there: the sign-in asks nobody before it has the password.
    return {WIDGET_HOST, "sign-in", "--server", nobody.url(), "--email", "someone@example.com"};
}

std::string lineOf(const std::string& name) {
    return "horavo-widget-host: " + name + " before the switch's first write; nothing was changed.";
}

struct Ended {
    int status = -1;  // the exit code; -1 when ended by a signal
    std::string output;
};

// The sign-in on a new pseudo-terminal: the signal comes once it has
// prompted (Ctrl-C typed, or sent); then its output and status, and whether
// the terminal echoes again.
Ended atTerminalPrompt(const HeldPort& nobody, int signo, bool typed, bool& echoing) {
    std::vector<std::string> args = signInArgs(nobody);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Ended ended;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return ended;
    }
    const bool prompted =
        readInto(master, ended.output, [](const std::string& text) { return text.find("Password: ") != std::string::npos; });
    EXPECT_TRUE(prompted) << ended.output;
    if (typed) {
        const char interrupt = '\x03';
        EXPECT_EQ(::write(master, &interrupt, 1), 1);
    } else {
        EXPECT_EQ(::kill(pid, signo), 0);
    }
    readInto(master, ended.output, never);
    const auto status = awaitProcess(pid, "the sign-in");
    termios now{};
    echoing = ::tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
    ::close(master);
    if (status && WIFEXITED(*status)) ended.status = WEXITSTATUS(*status);
    return ended;
}

// Whether thread `pid` of process `pid` is in a read of its standard input.
bool readingStandardInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    in >> number >> fd;
    return number == SYS_read && fd == "0x0";
}

// The sign-in with a pipe for its standard input that stays open: the
// signal comes while it reads the password from it.
Ended atPipedPrompt(const HeldPort& nobody, int signo) {
    int input[2], output[2];
    Ended ended;
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return ended;
    }
    std::vector<std::string> args = signInArgs(nobody);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = spawnWith(pid, args, actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn failed";
        ::close(input[1]);
        ::close(output[0]);
        return ended;
    }
    const bool reading = lookUntil([&] { return readingStandardInput(pid); }, [&] { return ::kill(pid, 0) != 0; });
    EXPECT_TRUE(reading) << "the sign-in never read its standard input";
    EXPECT_EQ(::kill(pid, signo), 0);
    readInto(output[0], ended.output, never);
    const auto status = awaitProcess(pid, "the sign-in");
    ::close(input[1]);
    ::close(output[0]);
    if (status && WIFEXITED(*status)) ended.status = WEXITSTATUS(*status);
    return ended;
}

struct Signal {
    int signo;
    std::string name;
    bool typed;  // Ctrl-C on the terminal
};

const std::vector<Signal> SIGNALS{{SIGINT, "SIGINT", true}, {SIGINT, "SIGINT", false}, {SIGTERM, "SIGTERM", false},
                                  {SIGHUP, "SIGHUP", false}};

TEST(SignInPrompt, ASignalOnATerminalEndsItWithOneLineAndTheEchoBack) {
    HeldPort nobody;
    for (const auto& signal : SIGNALS) {
        for (int run = 0; run < runsEach(); ++run) {
            SCOPED_TRACE(signal.name + (signal.typed ? " typed, run " : " sent, run ") + std::to_string(run));
            bool echoing = false;
            const Ended ended = atTerminalPrompt(nobody, signal.signo, signal.typed, echoing);
            EXPECT_EQ(ended.status, 128 + signal.signo) << ended.output;
            // The terminal writes its line ends as CR LF.
            EXPECT_EQ(ended.output, "Password: \r\n" + lineOf(signal.name) + "\r\n");
            EXPECT_TRUE(echoing);
        }
    }
}

TEST(SignInPrompt, ASignalWhileItReadsAPipeEndsItWithOneLine) {
    HeldPort nobody;
    for (const auto& signal : SIGNALS) {
        if (signal.typed) continue;
        for (int run = 0; run < runsEach(); ++run) {
            SCOPED_TRACE(signal.name + ", run " + std::to_string(run));
            const Ended ended = atPipedPrompt(nobody, signal.signo);
            EXPECT_EQ(ended.status, 128 + signal.signo) << ended.output;
            EXPECT_EQ(ended.output, lineOf(signal.name) + "\n");
        }
    }
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
