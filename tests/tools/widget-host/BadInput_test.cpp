// Bad input to the four programs, each a process of its own on private
// stores: a date, number or server text that cannot be used is refused with
// one line that names it and a status that is not 0, and a shared store that
// cannot be used is named in one warning line while the host carries on. In
// every case the stored files keep their bytes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/DefaultsSuite.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestServer.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::ScopedEnv;

constexpr const char* GROUP = "group.test.bad-input";

struct ToolRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// The size and a hash of every regular file under `root` (or of `root`
// itself). A suite's record of its -wal and -shm is no stored value: each
// opening that finds them made anew names them there.
using Fingerprints = std::map<std::string, std::pair<std::size_t, std::size_t>>;
Fingerprints storedFiles(const fs::path& root) {
    Fingerprints files;
    auto add = [&](const fs::path& file) {
        if (file.string().ends_with(".sqlite-companions")) return;
        const std::string bytes = contents(file);
        files[file.string()] = {bytes.size(), std::hash<std::string>{}(bytes)};
    };
    if (fs::is_regular_file(root)) add(root);
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) add(entry.path());
    }
    return files;
}

// Every file of `before` is still there with the same bytes.
void expectKept(const Fingerprints& before, const Fingerprints& after) {
    for (const auto& [path, print] : before) {
        const auto found = after.find(path);
        ASSERT_NE(found, after.end()) << path << " is gone";
        EXPECT_EQ(found->second, print) << path << " changed";
    }
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The programs are built with the sanitizers too; the font libraries'
        // caches are not their leaks.
        lsan_.emplace("LSAN_OPTIONS", (test::childLeakOptions(dir_.path()) + ":print_suppressions=0").c_str());
        group_.emplace("HORAVO_APP_GROUP", GROUP);
        data_ = dir_.path() / "data";
        useData(data_);
        // The shared suite with a value in it, as a signed-in host leaves it,
        // and the standard one beside it.
        auto suite = openDefaultsSuite(GROUP);
        ASSERT_TRUE(suite);
        ASSERT_TRUE(suite->setString("horavo.lastEmail", "someone@example.com"));
        ASSERT_TRUE(openStandardDefaults());
    }

    void useData(const fs::path& data) { xdg_.emplace("XDG_DATA_HOME", data.c_str()); }

    // XDG_DATA_HOME names a file holding `bytes`, where the folder should be.
    fs::path dataFolderIsAFile(const std::string& bytes) {
        const fs::path file = dir_.path() / "data-file";
        std::ofstream(file) << bytes;
        useData(file);
        return file;
    }
    fs::path groupSuite() const { return data_ / "horavo" / "suites" / (std::string(GROUP) + ".sqlite"); }

    // The program with `args`; its standard error apart from its output.
    ToolRun run(std::vector<std::string> args, const std::string& input = "") {
        const fs::path err = dir_.path() / "stderr.txt";
        args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$HORAVO_TEST_STDERR\""});
        const ScopedEnv errFile("HORAVO_TEST_STDERR", err.c_str());
        ChildProcess child(std::move(args), ChildProcess::Options{input});
        ToolRun r;
        r.out = child.readAll();
        r.status = child.wait();
        r.errLines = splitLines(contents(err));
        return r;
    }

    test::ScratchDirectory dir_;
    fs::path data_;
    std::optional<ScopedEnv> lsan_, group_, xdg_;
};

struct BadArgument {
    std::vector<std::string> args;
    std::string problem;  // what the one line must name
    std::string secret{};  // what neither the line nor the output may repeat
    bool withUsage = false;  // the line is followed by the usage
};

TEST_F(BadInput, EveryBadArgumentIsOneLineAndANonZeroStatus) {
    const std::string png = (dir_.path() / "w.png").string();
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{WIDGET_RENDER, "--kind", "timer", "--family", "small", "--state", "running",
                                      "--tz", "Europe/Prague", "--out", png};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    auto window = [](std::vector<std::string> extra) {
        std::vector<std::string> args{WIDGET_WINDOW, "--kind", "timer", "--family", "small", "--samples", "running"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    auto signIn = [](const std::string& server) {
        return std::vector<std::string>{WIDGET_HOST, "sign-in", "--server", server, "--email", "a@example.com"};
    };
    // A server that would take a sign-in: nothing may reach it.
    test::TestServer listening;
    const std::string port = std::to_string(listening.port());
    // The development server, plain http, that a sign-in reaches over https.
    std::optional<ChildProcess> plain;
    {
        const ScopedEnv secret("HORAVO_DEV_PASSWORD", "pw");
        plain.emplace(std::vector<std::string>{DEV_SERVER, "--email", "a@example.com", "--port", "0"});
    }
    const std::string plainURL = plain->readLine().value_or("http://");
    const std::string withoutUser = "--server takes an address without a user name or password in it";
    const std::vector<BadArgument> cases = {
        // Dates are taken as they stand: nothing rolls over into the next field.
        {render({"--now", "2026-02-30T10:00:00Z"}), "2026-02 has no day 30"},
        {render({"--now", "2026-13-45T99:00:00Z"}), "month 13 is not from 01 to 12"},
        {render({"--now", "2025-02-29T10:00:00Z"}), "2025-02 has no day 29"},
        {render({"--now", "2026-04-31"}), "2026-04 has no day 31"},
        {render({"--now", "2026-12-00T10:00:00Z"}), "has no day 00"},
        {render({"--now", "2026-12-16T24:00:00Z"}), "hour 24 is not from 00 to 23"},
        {render({"--now", "2026-12-16T14:60:00Z"}), "minute 60 is not from 00 to 59"},
        {render({"--now", "2026-12-16T14:00:60Z"}), "second 60 is not from 00 to 59"},
        {render({"--now", "2026-12-16T14:00:00+24:00"}), "offset hour 24 is not from 00 to 23"},
        {render({"--now", "2026-12-16T14:00:00+01:75"}), "offset minute 75 is not from 00 to 59"},
        {render({"--now", "2026-12-16T14:00:00Z tomorrow"}), "not YYYY-MM-DDThh:mm"},
        {render({"--now", "16.12.2026"}), "not YYYY-MM-DDThh:mm"},
        {window({"--now", "2026-02-30T10:00:00Z"}), "2026-02 has no day 30"},
        {window({"--now", "2026-13-45T99:00:00Z"}), "month 13"},
        // Numbers out of range are refused, never wrapped or clamped.
        {render({"--scale", "1e999"}), "scale must be a number above 0 and at most 16"},
        {render({"--scale", "-2"}), "scale must be a number above 0 and at most 16"},
        {render({"--hit", "1e999,3"}), "--hit takes X,Y"},
        {window({"--scale", "17"}), "scale must be a number above 0 and at most 16"},
        {{WIDGET_RENDER, "contact-sheet", "--out", png, "--scale", "5"}, "scale must be a number above 0 and at most 4"},
        {{WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "18446744073709551617"}, "--count takes a positive"},
        {{WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "0"}, "--count takes a positive"},
        {{WIDGET_HOST, "watch", "HoravoTimer", "small", "--timeout", "1e999"}, "--timeout takes a number of seconds"},
        {{WIDGET_HOST, "notify", "observe", "x.y", "--timeout", "-1"}, "--timeout takes a number of seconds"},
        {{DEV_SERVER, "--email", "a@example.com", "--port", "65536"}, "--port takes a number from 0 to 65535, not 65536"},
        {{DEV_SERVER, "--email", "a@example.com", "--port", "-1"}, "--port takes a number from 0 to 65535, not -1"},
        {{DEV_SERVER, "--email", "a@example.com", "--sample-time", "2026-02-30T10:00:00Z"}, "2026-02 has no day 30"},
        {{DEV_SERVER, "--email", "a@example.com", "--sample-time", "now"}, "not YYYY-MM-DDThh:mm"},
        {{DEV_SERVER, "--emial", "a@example.com"}, "unknown argument \"--emial\"", "", true},
        {{DEV_SERVER, "--email", "a@example.com", "--port"}, "--port needs a value", "", true},
        {{DEV_SERVER, "--email", "a@example.com"}, "HORAVO_DEV_PASSWORD is not set", "", true},
        // A port in use, and https spoken to a plain http server: one plain line each.
        {{"/usr/bin/env", "HORAVO_DEV_PASSWORD=pw", DEV_SERVER, "--email", "a@example.com", "--port", port},
         "horavo-dev-server: cannot listen on 127.0.0.1:" + port + ": Address already in use"},
        {signIn("https" + plainURL.substr(4)),
         "horavo-widget-host: No secure connection could be made with the server (its TLS handshake failed); "
         "a server that speaks plain http takes an http:// address"},
        // Only http and https servers, on a port that exists, before any
        // look-up: names under .invalid never resolve, so a look-up first
        // would end in another message.
        {signIn("ftp://files.invalid/"), "http:// or https:// address, not ftp:"},
        {signIn("file:///etc/passwd"), "http:// or https:// address, not file:"},
        {signIn("javascript:alert(1)"), "http:// or https:// address, not javascript:"},
        {signIn("FTP://files.invalid"), "not ftp:"},
        {signIn("http://127.0.0.1:99999"), "the port in --server is from 1 to 65535, not 99999"},
        {signIn("https://server.invalid:0"), "the port in --server is from 1 to 65535, not 0"},
        {signIn("server.invalid:123456789012345678901"), "not 123456789012345678901"},
        // A user name or password in the address is never sent, stored or
        // repeated, and the password on standard input is not even read.
        {signIn("http://someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55-in-url"},
        {signIn("HTTPS://someone:pa55-in-url@server.invalid/base"), withoutUser, "pa55-in-url"},
        {signIn("someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55-in-url"},
        {signIn("http://someone@127.0.0.1:" + port), withoutUser, "someone"},
        // So is one with a mistyped "://", in any case, or a "/" in the password.
        {signIn("https//someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        {signIn("HTTP:/someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        {signIn("http:///someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        {signIn("http:\\\\someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        {signIn("Http//someone:pa55-in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        {signIn("https://someone:pa55/in-url@127.0.0.1:" + port), withoutUser, "pa55"},
        // The scheme is written out: https is not guessed for this machine's plain server.
        {signIn("localhost:" + port), "starts with http:// or https://, not localhost:" + port},
        {signIn("127.0.0.1:" + port + "/"), "starts with http:// or https://, not 127.0.0.1:" + port + "/"},
        {signIn("server.invalid"), "starts with http:// or https://, not server.invalid"},
    };
    const auto before = storedFiles(data_);
    ASSERT_FALSE(before.empty());
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const ToolRun r = run(c.args, "password\n");
        EXPECT_NE(r.status, 0);
        ASSERT_EQ(r.errLines.size(), c.withUsage ? 2u : 1u) << ::testing::PrintToString(r.errLines);
        if (c.withUsage) {
            EXPECT_TRUE(r.errLines[1].starts_with("usage: ")) << r.errLines[1];
        }
        EXPECT_NE(r.errLines[0].find(c.problem), std::string::npos) << r.errLines[0];
        if (!c.secret.empty()) {
            EXPECT_EQ(r.errLines[0].find(c.secret), std::string::npos) << r.errLines[0];
        }
        EXPECT_EQ(r.out, "");
    }
    expectKept(before, storedFiles(data_));
    EXPECT_FALSE(fs::exists(png));
    EXPECT_EQ(listening.requestCount(), 0u);
    ::kill(plain->pid(), SIGTERM);
    EXPECT_EQ(plain->wait(), 0);
}

// One server written in other ways is that server: signing in to the same
// account again keeps its queued timer work (no "dropped"), and the session,
// the widgets and the sign-in's answer all give the one spelling.
TEST_F(BadInput, OneServerWrittenAnotherWayIsTheSameServer) {
    test::TestServer api;
    api.on("POST", "/api/auth/token",
           test::Reply::json(R"({"token":"tok-1","user":{"id":"u-1","email":"a@example.com"}})"));
    api.on("GET", "/api/tasks", test::Reply::json(R"([{"id":"s-1","name":"Task","hidden":false,"events":[]}])"));
    api.on("GET", "/api/timer", test::Reply::json(R"({"running":false})"));
    // Its switch stays queued: the server does not take it.
    api.on("POST", "/api/timer/switch", test::Reply::empty(503));
    const std::string port = std::to_string(api.port());
    const std::string canonical = "http://127.0.0.1:" + port;
    const auto signIn = [&](const std::string& server) {
        return run({WIDGET_HOST, "sign-in", "--server", server, "--email", "a@example.com"}, "pw\n");
    };
    const auto queued = [&] {
        const auto state = DefaultsTimerStore(openDefaultsSuite(GROUP), TIMER_ENGINE_STATE_KEY).load();
        return state ? state->queue.size() : 0u;
    };
    const ToolRun first = signIn(canonical);
    ASSERT_EQ(first.status, 0) << ::testing::PrintToString(first.errLines);
    ASSERT_EQ(run({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=s-1"}).status, 0);
    ASSERT_EQ(queued(), 1u);

    for (const std::string& spelling :
         {"HTTP://127.0.0.1:" + port, canonical + "/", "Http://127.0.0.1:" + port + "//"}) {
        SCOPED_TRACE(spelling);
        const ToolRun again = signIn(spelling);
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(again.errLines.empty()) << ::testing::PrintToString(again.errLines);
        EXPECT_NE(again.out.find("\"server\":\"" + canonical + "\""), std::string::npos) << again.out;
        EXPECT_EQ(queued(), 1u);
        const ToolRun shown = run({WIDGET_HOST, "snapshot", "HoravoTimer", "small"});
        EXPECT_NE(shown.out.find("\"serverUrl\":\"" + canonical + "\""), std::string::npos) << shown.out;
    }
    // Another server is another: the switch is dropped with the warning.
    test::TestServer other;
    other.on("POST", "/api/auth/token",
             test::Reply::json(R"({"token":"tok-2","user":{"id":"u-1","email":"a@example.com"}})"));
    other.on("GET", "/api/tasks", test::Reply::json("[]"));
    other.on("GET", "/api/timer", test::Reply::json(R"({"running":false})"));
    const ToolRun elsewhere = signIn(other.baseURL());
    EXPECT_EQ(elsewhere.status, 0);
    ASSERT_EQ(elsewhere.errLines.size(), 1u) << ::testing::PrintToString(elsewhere.errLines);
    EXPECT_NE(elsewhere.errLines[0].find("1 timer change of the previous account may have reached " + canonical +
                                         " and was dropped"),
              std::string::npos)
        << elsewhere.errLines[0];
    EXPECT_EQ(queued(), 0u);
}

// The lenient dates the programs do take keep their meaning: each draws
// what the same instant spelled in the canonical UTC form draws.
TEST_F(BadInput, WellFormedDatesAreTaken) {
    // The running sample shows the local time it started ("Since HH:mm"), a
    // fixed while before --now, so the picture tells the instant's minute.
    // Each spelling is drawn once.
    std::map<std::string, std::string> drawn;
    const auto render = [&](const std::string& now) {
        if (const auto found = drawn.find(now); found != drawn.end()) return found->second;
        const std::string png = (dir_.path() / "ok.png").string();
        const ToolRun r = run({WIDGET_RENDER, "--kind", "timer", "--family", "small", "--state", "running", "--now",
                               now, "--tz", "Europe/Prague", "--out", png});
        EXPECT_EQ(r.status, 0) << now << ": " << ::testing::PrintToString(r.errLines);
        EXPECT_TRUE(r.errLines.empty()) << now << ": " << ::testing::PrintToString(r.errLines);
        std::string picture = contents(png);
        fs::remove(png);
        EXPECT_FALSE(picture.empty()) << now;
        return drawn[now] = picture;
    };
    const std::pair<const char*, const char*> spellings[] = {
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"},
        {"2026-12-16T14:00:00+01:00", "2026-12-16T13:00:00.000Z"},
        {"2026-12-16T14:00+0100", "2026-12-16T13:00:00.000Z"},
        {"2026-12-16 14:00:00.250-05", "2026-12-16T19:00:00.250Z"},
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
    };
    for (const auto& [now, canonical] : spellings) {
        SCOPED_TRACE(now);
        EXPECT_TRUE(render(now) == render(canonical)) << "not drawn as " << canonical;
    }
    // Another instant is another picture.
    EXPECT_FALSE(render("2026-12-16T13:00:00.000Z") == render("2026-12-16T14:00:00.000Z"));
}

TEST_F(BadInput, AnUnusableSharedStoreIsNamedOnceAndLeftAsItIs) {
    const std::string header = contents(groupSuite()).substr(0, 100);
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> brokenSuites = {
        {"file is not a database", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "not a database, just bytes " << std::string(4096, 'x'); }},
        {"file is not a database", [&](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << header.substr(0, 20); }},
        {"Is a directory", [](const fs::path& f) { fs::remove(f); fs::create_directory(f); }},
    };
    for (const auto& [reason, breakIt] : brokenSuites) {
        SCOPED_TRACE(reason);
        breakIt(groupSuite());
        const auto before = storedFiles(data_);
        const ToolRun r = run({WIDGET_HOST, "timeline", "HoravoTimer", "small"});
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.errLines.size(), 1u) << ::testing::PrintToString(r.errLines);
        EXPECT_NE(r.errLines[0].find(groupSuite().string() + ": " + reason), std::string::npos) << r.errLines[0];
        // The standard defaults beside it take over.
        EXPECT_NE(r.errLines[0].find("the widgets use the standard defaults in " +
                                     (data_ / "horavo" / "standard.sqlite").string()),
                  std::string::npos)
            << r.errLines[0];
        EXPECT_NE(r.out.find("\"entries\""), std::string::npos) << r.out;
        expectKept(before, storedFiles(data_));
        fs::remove_all(groupSuite());
        ASSERT_TRUE(openDefaultsSuite(GROUP));
    }

    // A data folder that is a file: nothing can be stored, and the file keeps its bytes.
    const fs::path notAFolder = dataFolderIsAFile("a file where a folder belongs\n");
    const ToolRun r = run({WIDGET_HOST, "timeline", "HoravoTimer", "small"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.errLines.size(), 1u) << ::testing::PrintToString(r.errLines);
    EXPECT_NE(r.errLines[0].find(notAFolder.string() + ": not a folder"), std::string::npos) << r.errLines[0];
    EXPECT_NE(r.errLines[0].find("nothing is kept after this run"), std::string::npos) << r.errLines[0];
    EXPECT_EQ(contents(notAFolder), "a file where a folder belongs\n");
}

TEST_F(BadInput, ATimerIntentWithNowhereToKeepItsStateSaysSo) {
    const std::string password = "pw-" + std::to_string(::getpid()) + "-bad-input";
    std::optional<ChildProcess> server;
    {
        const ScopedEnv secret("HORAVO_DEV_PASSWORD", password.c_str());
        server.emplace(std::vector<std::string>{DEV_SERVER, "--email", "demo@example.com", "--port", "0"});
    }
    const auto url = server->readLine();
    ASSERT_TRUE(url);
    const ToolRun signIn = run({WIDGET_HOST, "sign-in", "--server", *url, "--email", "demo@example.com"}, password + "\n");
    ASSERT_EQ(signIn.status, 0) << ::testing::PrintToString(signIn.errLines);

    const fs::path notAFolder = dataFolderIsAFile("x");
    const ToolRun start = run({WIDGET_HOST, "run", "StartTaskIntent", "task=task-1"});
    EXPECT_EQ(start.status, 0);
    ASSERT_EQ(start.errLines.size(), 2u) << ::testing::PrintToString(start.errLines);
    EXPECT_NE(start.errLines[0].find("data-file: not a folder"), std::string::npos) << start.errLines[0];
    EXPECT_NE(start.errLines[1].find("StartTaskIntent: the timer's state cannot be kept"), std::string::npos)
        << start.errLines[1];
    EXPECT_NE(start.out.find("Started Code review."), std::string::npos) << start.out;
    EXPECT_EQ(contents(notAFolder), "x");

    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait(), 0);
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
