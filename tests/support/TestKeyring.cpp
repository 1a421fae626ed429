#include "tests/support/TestKeyring.h"
#include "tests/support/ProcessEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace horavo::test {

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "test keyring: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The exit status of the test run under the session bus; that wait is the
// test program's own run, which ctest bounds.
int exitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Stops every child this process still has, each by its id, and reaps it.
// As a subreaper this process inherits what the session left running (the
// keyring daemon, the bus daemon); one left behind would hold the test's
// output pipe open, and ctest would wait for it until its time-out.
void stopChildren(const char* when) {
    for (const ChildInfo& child : childrenOfThisProcess())
        stopProcess(child.pid, std::string(child.name) + " (" + when + ")", SIGTERM);
}

bool listsTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--gtest_list_tests") return true;
    return false;
}

// A fresh password each run, so no test can lean on a known one.
std::string randomPassword() {
    std::array<unsigned char, 24> bytes{};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const auto got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Runs this program again under its own session bus, with scratch
// directories; removes them afterwards.
int reexecuteInSession(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "horavo-keyring-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp");
    const std::filesystem::path root = pattern;
    const auto home = root / "home";
    const auto data = root / "data";
    const auto runtime = root / "runtime";
    for (const auto& dir : {home, data, runtime})
        if (::mkdir(dir.c_str(), 0700) != 0) return fail("mkdir");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv(testKeyringVariable, "1", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("GNOME_KEYRING_CONTROL");

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string runner = "dbus-run-session";
    std::string separator = "--";
    std::vector<char*> args{runner.data(), separator.data(), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // The keyring daemon detaches from the session; as its subreaper this
    // process collects it when it ends with the bus, so no zombie is left.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = -1;
    int status = 1;
    if (::posix_spawnp(&pid, runner.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        status = fail("cannot start dbus-run-session");
    } else {
        status = exitStatus(pid);
        stopChildren("left by the session");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

// gnome-keyring-daemon --unlock reads the password on its standard input and
// creates (or unlocks) the "login" collection, which becomes the default.
int startKeyringDaemon() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // Its output is environment lines that the session bus makes unneeded.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The launcher returns once the daemon runs, detached; as subreaper this
    // process becomes the daemon's parent and can stop it by its id before
    // the session bus goes (a daemon that outlives the bus lingers).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string program = "gnome-keyring-daemon";
    std::string unlock = "--unlock";
    std::string components = "--components=secrets";
    std::array<char*, 4> args{program.data(), unlock.data(), components.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (rc != 0) {
        ::close(input[1]);
        errno = rc;
        return fail("cannot start gnome-keyring-daemon");
    }
    const std::string password = randomPassword();
    [[maybe_unused]] const auto wrote = ::write(input[1], password.data(), password.size());
    ::close(input[1]);
    const std::optional<int> launched = awaitProcess(pid, "gnome-keyring-daemon --unlock to start the daemon");
    if (!launched || exitCodeOf(*launched) != 0) {
        std::fprintf(stderr, "test keyring: gnome-keyring-daemon failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int runTestsWithKeyring(int argc, char** argv) {
    if (!std::getenv(testKeyringVariable) && !listsTests(argc, argv)) return reexecuteInSession(argc, argv);
    if (!listsTests(argc, argv)) {
        if (const int rc = startKeyringDaemon(); rc != 0) return rc;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    stopChildren("at the end of the tests");
    return status;
}

}  // namespace horavo::test
