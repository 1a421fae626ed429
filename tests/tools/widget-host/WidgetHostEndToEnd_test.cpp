// The widget host and the development server as separate processes, in a
// keyring session of the test's own: sign-in, timelines, intents, a watcher
// woken by another process, and no secret in any output or file.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/model/JSONValue.h"
#include "kit/widgetdata/CredentialStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestKeyring.h"

namespace horavo {
namespace {

using test::ChildProcess;

// What a host process that has ended leaves behind: its exit status and the text it wrote. The two
// are kept together so that a failed status check can print the output.
struct HostRun {
    int status;
    std::string output;
};

// Runs one host command to its end, with `input` as its standard input when given; sign-in takes
// the password that way. The output is read to its end before wait(), because a child blocked on a
// full pipe would not exit. The call blocks as long as the command runs, so a watch that is meant
// to run belongs here only with a small --count and a --timeout.
HostRun host(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), WIDGET_HOST);
    ChildProcess child(std::move(args), ChildProcess::Options{std::move(input), true});
    std::string output = child.readAll();
    return HostRun{child.wait(), std::move(output)};
}

// Parses the output line by line and drops lines that are not JSON, so an index or a size in the
// result counts parsed values, not lines of text.
std::vector<JSONValue> lines(const std::string& output) {
    std::vector<JSONValue> out;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = output.find('\n', from);
        // For a last line without a newline, `end` is npos and `end - from` is a huge count, which
        // substr cuts to what is left of the string.
        const std::string line = output.substr(from, end - from);
        if (auto value = JSONValue::parse(line)) out.push_back(*value);
        // Has to come before the step to the next line: npos + 1 wraps to 0, and the loop would
        // start again from the first line without end.
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

// The running block of the first timer timeline in a host's output.
std::optional<JSONValue> runningBlock(const std::string& output) {
    for (const auto& line : lines(output)) {
        const JSONValue* entries = line["entries"];
        // Lines that carry no entries are passed over, so other JSON in the output does not count
        // as a timeline.
        if (!entries || !entries->arrayValue() || entries->arrayValue()->empty()) continue;
        const JSONValue& entry = entries->arrayValue()->front();
        const JSONValue* data = entry["data"];
        const JSONValue* snapshot = data ? (*data)["snapshot"] : nullptr;
        const JSONValue* running = snapshot ? (*snapshot)["running"] : nullptr;
        if (running) return *running;
        // A timeline without a running block is an ordinary answer, which callers check with
        // EXPECT_FALSE. Output with no timeline at all records a failure below, so a host that
        // printed nothing cannot pass for one with a stopped timer.
        return std::nullopt;
    }
    ADD_FAILURE() << "no timeline in " << output;
    return std::nullopt;
}

// Loads each regular file whole and in binary, so a match cannot be lost at the edge of a buffer
// or to newline translation. It finds the secret as a plain run of bytes. A root that does not
// exist makes the iterator throw, which fails the test instead of reporting that nothing was
// found.
bool anyFileHolds(const std::filesystem::path& root, const std::string& secret) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(secret) != std::string::npos) return true;
    }
    return false;
}

// One long test, because each step builds on the state the last one left: the stored session, then
// task-1 running, then task-2, then no timer.
TEST(WidgetHostEndToEnd, SignInTimelinesIntentsAndAWatcherAcrossProcesses) {
    // The process id makes the password differ from any fixed text, so finding it later in an
    // output or file means it leaked. For process 4711 it is "pw-4711-correct horse".
    const std::string password = "pw-" + std::to_string(::getpid()) + "-correct horse";
    // The server inherits the password through its environment. The variable is removed right
    // after the server is started, so the host processes started later do not inherit it and know
    // the password just from their input.
    ASSERT_EQ(::setenv("HORAVO_DEV_PASSWORD", password.c_str(), 1), 0);
    // Its sample data laid out at one instant, whatever the hour of the run.
    ChildProcess server({DEV_SERVER, "--email", "demo@example.com", "--port", "0", "--sample-time", "2026-12-16T13:00:00Z"});
    ::unsetenv("HORAVO_DEV_PASSWORD");
    // With port 0 the system picks a free port, so the address is known only from the server's
    // first line. Reading it also holds the test back until the server has come that far.
    const auto url = server.readLine();
    ASSERT_TRUE(url && url->rfind("http://127.0.0.1:", 0) == 0);

    const HostRun wrong = host({"sign-in", "--server", *url, "--email", "demo@example.com"}, std::string("nope\n"));
    EXPECT_EQ(wrong.status, 1);
    const HostRun signIn = host({"sign-in", "--server", *url, "--email", "demo@example.com"}, password + "\n");
    ASSERT_EQ(signIn.status, 0) << signIn.output;
    // Loaded in the test's own process, which shows that the session the host stored can be read
    // by another process. Its token is what the searches at the end look for.
    const auto session = CredentialStore::shared().load();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->server, *url);
    EXPECT_EQ(session->email, "demo@example.com");

    const HostRun widgets = host({"widgets"});
    ASSERT_EQ(widgets.status, 0);
    const auto list = lines(widgets.output);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[0]["kind"]->stringValue(), "HoravoTimer");
    EXPECT_EQ(list[0]["families"]->arrayValue()->size(), 4u);
    EXPECT_EQ(*list[1]["kind"]->stringValue(), "HoravoTeam");
    EXPECT_EQ(list[1]["families"]->arrayValue()->size(), 3u);
    // The family exists for HoravoTimer but is not among the three listed for HoravoTeam. Status 2
    // marks a refused argument, apart from the 1 of a failed sign-in. The watch has to be refused
    // as well, since host() would otherwise wait for it to end.
    for (const auto& command : {"timeline", "snapshot", "watch"}) {
        const HostRun refused = host({command, "HoravoTeam", "extraLarge"});
        EXPECT_EQ(refused.status, 2) << command;
        EXPECT_NE(refused.output.find("HoravoTeam does not support the family extraLarge"), std::string::npos)
            << refused.output;
    }

    const HostRun start = host({"run", "StartTaskIntent", "task=task-1"});
    ASSERT_EQ(start.status, 0) << start.output;
    EXPECT_NE(start.output.find("\"dialog\":\"Started Code review.\""), std::string::npos) << start.output;
    const HostRun started = host({"timeline", "HoravoTimer", "small"});
    ASSERT_EQ(started.status, 0) << started.output;
    const auto block = runningBlock(started.output);
    ASSERT_TRUE(block) << started.output;
    EXPECT_EQ(*(*block)["taskId"]->stringValue(), "task-1");
    // Both forms pass: the key left out, or present and false.
    const JSONValue* pending = (*block)["pending"];
    EXPECT_TRUE(pending == nullptr || pending->boolValue() == false) << started.output;

    // Starts task-2 while task-1 is still running, with no stop in between. The watcher's first
    // timeline must then show task-2.
    const HostRun switched = host({"run", "WidgetStartIntent", "taskId=task-2"});
    ASSERT_EQ(switched.status, 0) << switched.output;

    // A watcher in the background sees the stop another process makes: a
    // timeline after it shows no timer. One built meanwhile for another
    // reason (its reload date, the day's end) may still show the switch.
    ChildProcess watcher({WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "1000", "--timeout", "600"});
    // Read before the stop is sent, so the watcher is known to have shown the running timer and
    // its later timeline without one is a real change.
    const auto first = watcher.readLine();
    ASSERT_TRUE(first);
    const auto firstBlock = runningBlock(*first);
    ASSERT_TRUE(firstBlock) << *first;
    EXPECT_EQ(*(*firstBlock)["taskId"]->stringValue(), "task-2");
    const HostRun stop = host({"run", "WidgetStopIntent"});
    ASSERT_EQ(stop.status, 0) << stop.output;
    bool shownStopped = false;
    // Allows up to 20 timelines, since some built for other reasons may come first. readLine()
    // blocks until the next one; it yields nothing once the watcher's output ends, which ends the
    // loop and leaves the check below to fail.
    for (int timelines = 0; timelines < 20 && !shownStopped; ++timelines) {
        const auto next = watcher.readLine();
        if (!next) break;
        shownStopped = !runningBlock(*next);
    }
    EXPECT_TRUE(shownStopped) << "the watcher did not show the stop";
    ::kill(watcher.pid(), SIGTERM);
    // Collects the ended process. Its status is not checked, unlike the server's at the end, which
    // must be 0 after the same signal.
    watcher.wait();
    // A watch started now ends, at its count, with the stopped timer.
    const HostRun watched = host({"watch", "HoravoTimer", "small", "--count", "1", "--timeout", "60"});
    EXPECT_EQ(watched.status, 0) << watched.output;
    EXPECT_FALSE(runningBlock(watched.output));

    const HostRun stopped = host({"timeline", "HoravoTimer", "medium"});
    ASSERT_EQ(stopped.status, 0);
    EXPECT_FALSE(runningBlock(stopped.output));
    EXPECT_NE(stopped.output.find("\"todayTotal\":"), std::string::npos);

    // No secret in any output of the host or in any stored file.
    for (const HostRun* run : {&wrong, &signIn, &widgets, &start, &started, &switched, &stop, &stopped}) {
        // An empty secret would not slip through here: find() of an empty string returns 0, not
        // npos, and the check would fail.
        EXPECT_EQ(run->output.find(password), std::string::npos);
        EXPECT_EQ(run->output.find(session->token), std::string::npos);
    }
    // Asserted before use, because a path cannot be built from a null pointer.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(anyFileHolds(data, password));
    EXPECT_FALSE(anyFileHolds(data, session->token));

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace horavo

// Takes the place of gtest's own main, so that the tests run inside the keyring session that
// runTestsWithKeyring sets up.
int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
