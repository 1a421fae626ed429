#pragma once
// What the sign-in tests share: the widget host and development servers as
// processes of their own (one data folder, the program's private keyring),
// and readers of what the host printed and what a server's timer log holds.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/model/JSONValue.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/CredentialStore.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/ProcessFiles.h"

namespace horavo::test {

struct HostRun {
    int status;
    std::string output;  // standard output and error together
};

inline HostRun host(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), WIDGET_HOST);
    ChildProcess child(std::move(args), ChildProcess::Options{std::move(input), true});
    std::string output = child.readAll();
    return HostRun{child.wait(), std::move(output)};
}

inline std::vector<JSONValue> jsonLines(const std::string& output) {
    std::vector<JSONValue> out;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = output.find('\n', from);
        if (auto value = JSONValue::parse(output.substr(from, end - from))) out.push_back(*value);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

// The lines of the output that are not JSON (the host's messages).
inline std::vector<std::string> messageLines(const std::string& output) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = output.find('\n', from);
        const std::string line = output.substr(from, end - from);
        if (!line.empty() && !JSONValue::parse(line)) out.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

inline std::string text(const JSONValue* value) {
    return value && value->stringValue() ? *value->stringValue() : std::string("(none)");
}

// The instant the development servers of the tests lay their sample data out
// at, whatever the hour and the day the tests run at: the tasks' order and
// totals are the same in every run.
inline constexpr const char* DEV_SAMPLE_TIME = "2026-12-16T13:00:00Z";

// A development server of one account, on loopback, logging its timer
// requests. Its port is held for the object's whole life (HeldPort): once the
// server is down, what is sent there is refused as by a server that is down,
// and no server of another test run beside this one is given the port and
// these requests.
class DevServerProcess {
public:
    DevServerProcess(const std::string& email, const std::filesystem::path& log)
        : email(email), password("pw-" + std::to_string(::getpid()) + "-" + email), log(log) {
        start();
    }
    ~DevServerProcess() { stop(); }

    // Up on its held port; after stop(), a new server that knows none of the
    // tokens the last one gave out.
    void start() {
        if (process) return;
        ::setenv("HORAVO_DEV_PASSWORD", password.c_str(), 1);
        process.emplace(std::vector<std::string>{DEV_SERVER, "--email", email, "--port", std::to_string(held.port()),
                                                 "--sample-time", DEV_SAMPLE_TIME, "--timer-log", log.string()});
        ::unsetenv("HORAVO_DEV_PASSWORD");
        url = process->readLine().value_or("");
    }

    // The server goes down; its port stays held.
    void stop() {
        if (!process) return;
        ::kill(process->pid(), SIGTERM);
        EXPECT_EQ(process->wait(), 0);
        process.reset();
    }

    // "PATH TASK" of every timer change it received (the switches and
    // stops, not the reads of its timer), in order.
    std::vector<std::string> timerRequests() const {
        std::vector<std::string> out;
        for (const auto& request : timerLog()) {
            if (request.method != "GET") out.push_back(request.path + " " + request.taskId);
        }
        return out;
    }

    struct TimerRequest {
        std::string method;
        std::string path;
        std::string taskId;  // of the body; empty without one
        friend bool operator==(const TimerRequest&, const TimerRequest&) = default;
        friend std::ostream& operator<<(std::ostream& out, const TimerRequest& r) {
            return out << r.method << " " << r.path << " " << r.taskId;
        }
    };
    // Every timer request it received, reads included, in order.
    std::vector<TimerRequest> timerLog() const {
        std::vector<TimerRequest> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto value = JSONValue::parse(line);
            if (!value || text((*value)["event"]) != "received") continue;
            std::string task;
            if (const auto body = JSONValue::parse(text((*value)["body"]))) task = text((*body)["taskId"]);
            out.push_back(TimerRequest{text((*value)["method"]), text((*value)["path"]), task});
        }
        return out;
    }

    HostRun signIn() const {
        return host({"sign-in", "--server", url, "--email", email}, password + "\n");
    }
    // The same sign-in, with its notifications posted in `runtime` (made
    // here) instead of where this session's widgets look for them: an open
    // window goes on showing what it drew before it.
    HostRun signInUnheard(const std::filesystem::path& runtime) const {
        std::filesystem::create_directories(runtime);
        std::vector<std::string> args{"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(), WIDGET_HOST, "sign-in",
                                      "--server", url, "--email", email};
        ChildProcess child(std::move(args), ChildProcess::Options{password + "\n", true});
        std::string output = child.readAll();
        return HostRun{child.wait(), std::move(output)};
    }
    // The same sign-in, running beside the test.
    std::unique_ptr<ChildProcess> startSignIn() const {
        std::vector<std::string> args{WIDGET_HOST, "sign-in", "--server", url, "--email", email};
        return std::make_unique<ChildProcess>(std::move(args), ChildProcess::Options{password + "\n", true});
    }

    std::string email;
    std::string password;
    std::filesystem::path log;
    std::string url;
    HeldPort held;
    std::optional<ChildProcess> process;
};

// The userId a successful sign-in printed.
inline std::string signedInUser(const HostRun& run) {
    for (const auto& line : jsonLines(run.output)) {
        if (line["signedIn"]) return text(line["userId"]);
    }
    ADD_FAILURE() << "no sign-in line in " << run.output;
    return "";
}

// The first entry of the first timeline (or snapshot) line the host printed.
inline JSONValue firstEntry(const HostRun& run) {
    for (const auto& line : jsonLines(run.output)) {
        const JSONValue* entries = line["entries"];
        if (entries && entries->arrayValue() && !entries->arrayValue()->empty()) return entries->arrayValue()->front();
        if (const JSONValue* entry = line["entry"]) return *entry;
    }
    ADD_FAILURE() << "no entry in " << run.output;
    return JSONValue();
}

// The member `key` of an object; null when missing.
inline JSONValue member(const JSONValue& object, const char* key) {
    const JSONValue* value = object[key];
    return value ? *value : JSONValue();
}

// The entry's data part `key` ("snapshot", "team"); null when missing.
inline JSONValue part(const JSONValue& entry, const char* key) {
    const JSONValue* data = entry["data"];
    const JSONValue* value = data ? (*data)[key] : nullptr;
    return value ? *value : JSONValue();
}

// The task of the snapshot's running block, "(none)" without one.
inline std::string runningTask(const JSONValue& snapshot) {
    const JSONValue* running = snapshot["running"];
    return running ? text((*running)["taskId"]) : std::string("(none)");
}

// Every user id the team snapshot names, its own id first.
inline std::vector<std::string> teamUsers(const JSONValue& team) {
    std::vector<std::string> out{text(team["myId"])};
    if (const JSONValue* members = team["members"]; members && members->arrayValue()) {
        for (const auto& member : *members->arrayValue()) out.push_back(text(member["userId"]));
    }
    return out;
}

// The lock file `name` beside the app group's suite (the switch of accounts,
// the claim to send the timer queue).
inline std::filesystem::path lockFile(const std::string& name) {
    const auto file = AppGroup::defaultsChoice().file;
    if (file.empty()) {
        ADD_FAILURE() << "the app group's suite is not a file";
        return {};
    }
    return file.string() + "." + name + ".lock";
}

// Where the app group's suite file belongs, found without opening it: a
// connection of this process open on it would keep out another program that
// holds the whole file.
inline std::filesystem::path groupSuiteFile() {
    return *defaultsDirectory() / "suites" / (AppGroup::id() + ".sqlite");
}

// Looks at `done` until it holds (true) or `over` does (false): the state of
// other processes polled, not a time waited out; at most helperLimit.
template <class Done, class Over>
bool lookUntil(Done done, Over over) {
    const auto limit = std::chrono::steady_clock::now() + helperLimit;
    while (!done()) {
        if (over() || std::chrono::steady_clock::now() > limit) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The timer state stored in the app group's suite.
inline std::optional<TimerEngineState> storedTimerState() {
    return DefaultsTimerStore(AppGroup::defaults(), TIMER_ENGINE_STATE_KEY).load();
}

// What the app group's suite holds under every key the sign-in may write, in
// one order, to be compared before and after.
inline std::vector<std::optional<DefaultsValue>> switchedKeys() {
    const auto defaults = AppGroup::defaults();
    std::vector<std::optional<DefaultsValue>> values;
    for (const char* key : {WIDGET_SNAPSHOT_KEY, WIDGET_TEAM_KEY, WIDGET_PAGE_KEY, WIDGET_PAGE_DIR_KEY,
                            TIMER_ENGINE_STATE_KEY, "horavo.session.fallback"}) {
        values.push_back(defaults->value(key));
    }
    return values;
}

// Starts every test from nothing stored: no session, no snapshots, no timer.
inline void forgetEverything() {
    CredentialStore::shared().clear();
    const auto defaults = AppGroup::defaults();
    for (const char* key : {WIDGET_SNAPSHOT_KEY, WIDGET_TEAM_KEY, WIDGET_PAGE_KEY, WIDGET_PAGE_DIR_KEY,
                            TIMER_ENGINE_STATE_KEY, "horavo.session.fallback"}) {
        defaults->remove(key);
    }
}

// How long the tests that start a widget beside a held suite file hold it,
// counted from the hold's start, once the widget has said the store cannot
// be read: no longer (released at that entry) unless
// HORAVO_TEST_HOLD_SECONDS says how long, for measuring how soon the widget
// shows the shared state after a long hold.
inline std::chrono::seconds holdLength() {
    const char* text = std::getenv("HORAVO_TEST_HOLD_SECONDS");
    return std::chrono::seconds(text ? std::strtol(text, nullptr, 10) : 0);
}

// Whether a `watch` line's first entry says the store cannot be read, or
// shows a signed-in snapshot; none when the line is no timeline.
inline std::optional<bool> unreadableEntry(const std::string& line) {
    const auto timeline = JSONValue::parse(line);
    const JSONValue* entries = timeline ? (*timeline)["entries"] : nullptr;
    if (!entries || !entries->arrayValue() || entries->arrayValue()->empty()) return std::nullopt;
    const JSONValue& entry = entries->arrayValue()->front();
    if (part(entry, "storeUnreadable").boolValue() == std::optional<bool>(true)) return true;
    if (member(part(entry, "snapshot"), "signedIn").boolValue() == std::optional<bool>(true)) return false;
    return std::nullopt;
}

// The task the first entry of a `watch` line shows running; none for a line
// that is no timeline.
inline std::optional<std::string> shownRunning(const std::string& line) {
    const auto timeline = JSONValue::parse(line);
    const JSONValue* entries = timeline ? (*timeline)["entries"] : nullptr;
    if (!entries || !entries->arrayValue() || entries->arrayValue()->empty()) return std::nullopt;
    return runningTask(part(entries->arrayValue()->front(), "snapshot"));
}

}  // namespace horavo::test
