// The widget host's commands against the development server, as a user runs
// them: a session the server no longer accepts (it restarted and forgot its
// tokens) is said once per run while the change keeps its answer and stays
// queued until a sign-in sends it; `watch --count N` prints N timelines; and
// with the data folder removed the running timer the intents keep for the
// stored session is the current one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "kit/widgetdata/SnapshotStore.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

const std::string EMAIL = "demo@example.com";
const std::string REFUSED = "horavo-widget-host: the server refused the session";

// "PATH TASK" of every timer change the server's log shows it accepted (2xx), in order.
std::vector<std::string> acceptedChanges(const std::filesystem::path& log) {
    struct Change {
        std::string line;
        double status = 0;
    };
    std::vector<Change> changes;
    std::map<double, std::size_t> latest;  // a restarted server counts its ids from 0 again
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto value = JSONValue::parse(line);
        if (!value) continue;
        const double id = (*value)["id"] ? (*value)["id"]->doubleValue().value_or(-1) : -1;
        if (text((*value)["event"]) == "received" && text((*value)["method"]) == "POST") {
            std::string task;
            if (const auto body = JSONValue::parse(text((*value)["body"]))) task = text((*body)["taskId"]);
            latest[id] = changes.size();
            changes.push_back({text((*value)["path"]) + " " + task});
        } else if (text((*value)["event"]) == "answered" && latest.count(id)) {
            changes[latest[id]].status = (*value)["status"]->doubleValue().value_or(0);
            latest.erase(id);
        }
    }
    std::vector<std::string> out;
    for (const auto& change : changes) {
        if (change.status >= 200 && change.status < 300) out.push_back(change.line);
    }
    return out;
}

std::size_t countOf(const std::string& output, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = output.find(part); at != std::string::npos; at = output.find(part, at + 1)) ++count;
    return count;
}

std::string dialogOf(const HostRun& run) {
    for (const auto& line : jsonLines(run.output)) {
        if (line["dialog"]) return text(line["dialog"]);
    }
    return "(none)";
}

class HostRuns : public ::testing::Test {
protected:
    void SetUp() override { forgetEverything(); }
    ScratchDirectory dir;
};

TEST_F(HostRuns, ARefusedSessionIsSaidOnceAndItsChangesWaitForASignIn) {
    DevServerProcess server(EMAIL, dir.path() / "timer.log");
    ASSERT_EQ(server.signIn().status, 0);
    // Its tokens go with it.
    server.stop();
    server.start();

    struct Row {
        const char* name;
        std::vector<std::string> args;  // empty: sign in again
        std::string dialog;             // "(none)": no intent answer
        bool refused;                   // the refusal's line, once
        std::size_t queued;             // timer changes queued afterwards
        std::vector<std::string> accepted;
    };
    const std::vector<Row> rows{
        {"a start meets the refusal", {"run", "StartTaskIntent", "task=task-1"}, "Started Code review.", true, 1, {}},
        {"a stop meets it too", {"run", "StopTimerIntent"}, "Stopped.", true, 2, {}},
        {"what is only read sends nothing", {"run", "CurrentTimerIntent"}, "No timer is running.", false, 2, {}},
        {"a sign-in sends both, once", {}, "(none)", false, 0,
         {"/api/timer/switch task-1", "/api/timer/stop task-1"}},
        {"later runs send nothing again", {"run", "StopTimerIntent"}, "No timer is running.", false, 0,
         {"/api/timer/switch task-1", "/api/timer/stop task-1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HostRun run = row.args.empty() ? server.signIn() : host(row.args);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(dialogOf(run), row.dialog) << run.output;
        EXPECT_EQ(countOf(run.output, REFUSED), row.refused ? 1u : 0u) << run.output;
        if (row.refused) {
            EXPECT_NE(run.output.find("timer changes stay queued here, and a sign-in sends them"), std::string::npos)
                << run.output;
        }
        const auto state = storedTimerState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->queue.size(), row.queued);
        EXPECT_EQ(acceptedChanges(server.log), row.accepted);
    }
}

// A watch whose refresh meets the refusal says so once, and goes on
// showing what is stored.
TEST_F(HostRuns, AWatchWhoseRefreshIsRefusedSaysItOnce) {
    DevServerProcess server(EMAIL, dir.path() / "timer.log");
    ASSERT_EQ(server.signIn().status, 0);
    server.stop();
    server.start();
    // The stored snapshot is old enough to be fetched again.
    SnapshotStore snapshots(AppGroup::defaults());
    WidgetSnapshot stale = snapshots.load();
    ASSERT_TRUE(stale.signedIn);
    stale.updatedAt = 1;
    ASSERT_TRUE(snapshots.save(stale));

    const HostRun watch = host({"watch", "HoravoTimer", "small", "--count", "1"});
    EXPECT_EQ(watch.status, 0) << watch.output;
    EXPECT_EQ(countOf(watch.output, REFUSED), 1u) << watch.output;
    EXPECT_EQ(member(part(firstEntry(watch), "snapshot"), "signedIn").boolValue(), std::optional<bool>(true))
        << watch.output;
}

TEST_F(HostRuns, WatchPrintsAsManyTimelinesAsItsCount) {
    DevServerProcess server(EMAIL, dir.path() / "timer.log");
    ASSERT_EQ(server.signIn().status, 0);
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        ChildProcess watch({WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", std::to_string(count)},
                           ChildProcess::Options{std::nullopt, true});
        std::vector<std::string> lines{watch.readLine().value_or("")};
        ASSERT_TRUE(JSONValue::parse(lines[0])) << lines[0];
        // A change between: the watch draws again.
        if (count == 2) {
            ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-1"}).status, 0);
        }
        for (auto line = watch.readLine(); line; line = watch.readLine()) lines.push_back(*line);
        EXPECT_EQ(watch.wait(), 0);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(count)) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto timeline = JSONValue::parse(lines[i]);
            ASSERT_TRUE(timeline) << lines[i];
            EXPECT_EQ((*timeline)["timeline"]->doubleValue(), std::optional<double>(i + 1));
        }
    }
}

// The data folder removed while the session stays in the keychain: a task
// started is the current timer at once, while the widgets show the
// signed-out picture until the next sign-in.
TEST_F(HostRuns, WithTheDataFolderRemovedTheStartedTaskIsTheCurrentTimer) {
    // A data folder of its own, which this process never opens.
    const std::filesystem::path data = dir.path() / "data";
    const ScopedEnv folder("XDG_DATA_HOME", data.c_str());
    DevServerProcess server(EMAIL, dir.path() / "timer.log");
    ASSERT_EQ(server.signIn().status, 0);
    std::filesystem::remove_all(data);

    const HostRun start = host({"run", "StartTaskIntent", "task=task-1"});
    EXPECT_EQ(start.status, 0) << start.output;
    EXPECT_EQ(dialogOf(start), "Started Code review.") << start.output;
    EXPECT_EQ(acceptedChanges(server.log), std::vector<std::string>{"/api/timer/switch task-1"});

    const HostRun current = host({"run", "CurrentTimerIntent"});
    EXPECT_EQ(current.status, 0) << current.output;
    EXPECT_TRUE(dialogOf(current).starts_with("You're tracking ")) << current.output;
    const JSONValue snapshot = part(firstEntry(host({"snapshot", "HoravoTimer", "small"})), "snapshot");
    EXPECT_NE(member(snapshot, "signedIn").boolValue(), std::optional<bool>(true)) << snapshot.encodedData();

    // The next sign-in shows the account again, its timer running.
    ASSERT_EQ(server.signIn().status, 0);
    const JSONValue after = part(firstEntry(host({"snapshot", "HoravoTimer", "small"})), "snapshot");
    EXPECT_EQ(runningTask(after), "task-1") << after.encodedData();
    EXPECT_EQ(dialogOf(host({"run", "CurrentTimerIntent"})).rfind("You're tracking Code review", 0), 0u);
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
