// Signing in to another account on another server, as a user would, with one
// widget-host data folder and the program's private keyring: afterwards the
// widgets and intents show only the new account's data, the previous
// account's queued timer work reaches its own server or is dropped with a
// warning (never sent to the new one), and a sign-in that fails changes
// nothing at all. Two servers of two accounts: two development servers, or
// the scripted test server where a reply must fail or be held.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestServer.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

const std::string SWITCH = "/api/timer/switch ";
const std::string STOP = "/api/timer/stop ";

// The scripted server as a whole account "u-scripted": sign-in and tasks answer.
void scriptAccount(TestServer& server) {
    server.on("POST", "/api/auth/token",
              Reply::json(R"({"token":"tok-scripted","user":{"id":"u-scripted","email":"s@example.com"}})"));
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"s-1","name":"Scripted task","hidden":false,"events":[]}])"));
}

HostRun signInScripted(const TestServer& server) {
    return host({"sign-in", "--server", server.baseURL(), "--email", "s@example.com"}, std::string("pw\n"));
}

class SignInSwitch : public ::testing::Test {
protected:
    void SetUp() override { forgetEverything(); }

    ScratchDirectory dir;
};

TEST_F(SignInSwitch, AfterTheSwitchTimelinesTeamAndCurrentTimerShowOnlyTheNewAccount) {
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    const HostRun inA = a.signIn();
    ASSERT_EQ(inA.status, 0) << inA.output;
    const std::string userA = signedInUser(inA);
    const HostRun start = host({"run", "StartTaskIntent", "task=task-3"});
    ASSERT_NE(start.output.find("Started Online course."), std::string::npos) << start.output;
    // A's large timer widget: its timer runs, its team (with A tracking) is stored.
    const JSONValue beforeEntry = firstEntry(host({"timeline", "HoravoTimer", "large"}));
    ASSERT_EQ(runningTask(part(beforeEntry, "snapshot")), "task-3");
    ASSERT_EQ(text(part(beforeEntry, "team")["myId"]), userA);

    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    const std::string userB = signedInUser(inB);
    // Two accounts are two users, whatever the servers.
    EXPECT_NE(userA, userB);

    for (const HostRun& run : {host({"timeline", "HoravoTimer", "large"}), host({"snapshot", "HoravoTimer", "large"})}) {
        const JSONValue entry = firstEntry(run);
        const JSONValue snapshot = part(entry, "snapshot");
        EXPECT_EQ(text(snapshot["serverUrl"]), b.url) << run.output;
        EXPECT_EQ(text(snapshot["userId"]), userB) << run.output;
        EXPECT_EQ(runningTask(snapshot), "(none)") << "A's timer shown under B: " << run.output;
        const auto users = teamUsers(part(entry, "team"));
        EXPECT_EQ(std::count(users.begin(), users.end(), userA), 0) << "A's team shown under B: " << run.output;
    }
    const JSONValue teamEntry = firstEntry(host({"timeline", "HoravoTeam", "medium"}));
    const auto teamUsersB = teamUsers(member(teamEntry, "team"));
    EXPECT_EQ(teamUsersB.front(), userB);
    EXPECT_EQ(std::count(teamUsersB.begin(), teamUsersB.end(), userA), 0) << teamEntry.encodedData();
    const HostRun current = host({"run", "CurrentTimerIntent"});
    EXPECT_NE(current.output.find("\"dialog\":\"No timer is running.\""), std::string::npos) << current.output;

    // B's own tap goes to B and changes B's row of B's team.
    const HostRun tap = host({"run", "WidgetStartIntent", "taskId=task-1"});
    ASSERT_EQ(tap.status, 0) << tap.output;
    EXPECT_EQ(b.timerRequests(), std::vector<std::string>{SWITCH + "task-1"});
    EXPECT_EQ(a.timerRequests(), std::vector<std::string>{SWITCH + "task-3"});
    const JSONValue team = member(firstEntry(host({"snapshot", "HoravoTeam", "medium"})), "team");
    EXPECT_EQ(text(team["myId"]), userB);
    bool bTracks = false;
    const JSONValue members = member(team, "members");
    ASSERT_TRUE(members.arrayValue()) << team.encodedData();
    for (const auto& row : *members.arrayValue()) {
        EXPECT_NE(text(row["userId"]), userA);
        if (text(row["userId"]) == userB) bTracks = row["startTime"] != nullptr;
    }
    EXPECT_TRUE(bTracks) << team.encodedData();
}

TEST_F(SignInSwitch, WorkQueuedForADownServerIsDroppedWithAWarningAndNeverSentToTheNew) {
    // B of another account, and B of the same account on another server:
    // this case needs one user id on both servers, which one e-mail address gives.
    for (const std::string emailB : {"b@example.com", "a@example.com"}) {
        SCOPED_TRACE(emailB);
        forgetEverything();
        DevServerProcess a("a@example.com", dir.path() / ("a-" + emailB + ".log"));
        DevServerProcess b(emailB, dir.path() / ("b-" + emailB + ".log"));
        ASSERT_EQ(a.signIn().status, 0);
        ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-1"}).status, 0);
        ASSERT_EQ(a.timerRequests(), std::vector<std::string>{SWITCH + "task-1"});
        a.stop();
        // With A down, a switch and a stop stay queued.
        ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-2"}).status, 0);
        ASSERT_EQ(host({"run", "WidgetStopIntent"}).status, 0);

        const HostRun inB = b.signIn();
        ASSERT_EQ(inB.status, 0) << inB.output;
        const auto messages = messageLines(inB.output);
        ASSERT_EQ(messages.size(), 1u) << inB.output;
        EXPECT_NE(messages[0].find("warning: 2 timer changes of the previous account could not be sent to " + a.url),
                  std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find("dropped"), std::string::npos) << messages[0];

        const HostRun tap = host({"run", "StartTaskIntent", "task=task-3"});
        ASSERT_EQ(tap.status, 0) << tap.output;
        EXPECT_EQ(b.timerRequests(), std::vector<std::string>{SWITCH + "task-3"});
        const HostRun current = host({"run", "CurrentTimerIntent"});
        EXPECT_NE(current.output.find("You're tracking Online course"), std::string::npos) << current.output;
    }
}

TEST_F(SignInSwitch, WorkQueuedForAServerThatAnswersAgainReachesItBeforeTheSwitch) {
    TestServer a;
    scriptAccount(a);
    // Three failed sends keep the tap's switch queued; the fourth is answered.
    a.on("POST", "/api/timer/switch",
         std::vector<Reply>{Reply::empty(503), Reply::empty(503), Reply::empty(503),
                            Reply::json(R"({"running":true,"taskId":"s-1","startTime":1797426000000})")});
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(signInScripted(a).status, 0);
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=s-1"}).status, 0);
    const auto sentBefore = a.requestCount();

    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    EXPECT_TRUE(messageLines(inB.output).empty()) << inB.output;
    // The switch reached A, with A's token, during the sign-in.
    const auto requests = a.requests();
    ASSERT_EQ(requests.size(), sentBefore + 1);
    EXPECT_EQ(requests.back().path(), "/api/timer/switch");
    EXPECT_EQ(requests.back().header("Authorization"), std::optional<std::string>("Bearer tok-scripted"));

    ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-2"}).status, 0);
    EXPECT_EQ(b.timerRequests(), std::vector<std::string>{SWITCH + "task-2"});
    EXPECT_EQ(a.requestCount(), sentBefore + 1);
}

// A sign-in that fails leaves the previous account in place: its widget, and
// the next tap going to its server.
void expectStillSignedInTo(const DevServerProcess& a, const std::string& task) {
    const JSONValue entry = firstEntry(host({"snapshot", "HoravoTimer", "small"}));
    EXPECT_EQ(text(part(entry, "snapshot")["serverUrl"]), a.url) << entry.encodedData();
    const std::size_t before = a.timerRequests().size();
    const HostRun tap = host({"run", "StartTaskIntent", "task=" + task});
    ASSERT_EQ(tap.status, 0) << tap.output;
    const auto after = a.timerRequests();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), SWITCH + task);
}

TEST_F(SignInSwitch, ASignInWhoseTaskFetchFailsChangesNothing) {
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    ASSERT_EQ(a.signIn().status, 0);
    TestServer b;
    scriptAccount(b);
    b.on("GET", "/api/tasks", Reply::json(R"({"error":"Service unavailable"})", 503));

    const HostRun inB = signInScripted(b);
    EXPECT_EQ(inB.status, 1);
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("The tasks could not be fetched"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("still signed in as before"), std::string::npos) << messages[0];
    EXPECT_TRUE(jsonLines(inB.output).empty()) << inB.output;

    expectStillSignedInTo(a, "task-2");
    EXPECT_EQ(b.requestCount(), 2u);  // the sign-in and the task list, nothing after
}

TEST_F(SignInSwitch, ASignInWhoseKeychainCannotBeReachedChangesNothing) {
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(a.signIn().status, 0);

    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1), 0);
    const HostRun inB = b.signIn();
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1), 0);

    EXPECT_EQ(inB.status, 1);
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("The keychain did not keep the session"), std::string::npos) << messages[0];
    EXPECT_EQ(inB.output.find("signedIn"), std::string::npos) << inB.output;

    expectStillSignedInTo(a, "task-2");
    EXPECT_TRUE(b.timerRequests().empty());
    EXPECT_EQ(CredentialStore::shared().load()->server, a.url);
}

TEST_F(SignInSwitch, ARefreshHeldWhileSigningInElsewhereSavesNothingOfThePrevious) {
    TestServer a;
    scriptAccount(a);
    const auto gate = Gate::make();
    a.on("GET", "/api/tasks",
         std::vector<Reply>{Reply::json("[]"),
                            Reply::json(R"([{"id":"s-1","name":"Scripted task","hidden":false,"events":[]}])").heldBy(gate)});
    a.on("GET", "/api/presence",
         Reply::json(R"({"tracking":[],"leaderboard":[{"userId":"u-scripted","name":"S","todayMs":60000}]})").heldBy(gate));
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(signInScripted(a).status, 0);
    // A's snapshot grown old: the large widget's timeline fetches it and the team.
    SnapshotStore snapshots(AppGroup::defaults());
    WidgetSnapshot old = snapshots.load();
    ASSERT_TRUE(old.signedIn);
    old.updatedAt = 1;
    snapshots.save(old);

    ChildProcess refresh({WIDGET_HOST, "timeline", "HoravoTimer", "large"});
    ASSERT_TRUE(a.waitForRequests(4));  // sign-in, its tasks, then the refresh's two fetches
    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    const std::string userB = signedInUser(inB);
    gate->release();
    const std::string refreshed = refresh.readAll();
    EXPECT_EQ(refresh.wait(), 0);

    for (const std::string& output : {refreshed, host({"snapshot", "HoravoTimer", "large"}).output}) {
        const JSONValue entry = firstEntry(HostRun{0, output});
        const JSONValue snapshot = part(entry, "snapshot");
        EXPECT_EQ(text(snapshot["serverUrl"]), b.url) << output;
        EXPECT_EQ(text(snapshot["userId"]), userB) << output;
        const auto users = teamUsers(part(entry, "team"));
        EXPECT_EQ(std::count(users.begin(), users.end(), "u-scripted"), 0) << output;
    }
    const JSONValue stored = member(firstEntry(host({"snapshot", "HoravoTeam", "medium"})), "team");
    EXPECT_NE(text(stored["myId"]), "u-scripted") << stored.encodedData();
}

TEST_F(SignInSwitch, PlainHttpOnlyToThisMachine) {
    // Refused before the password is even read, so before any request or look-up.
    for (const std::string server : {"http://example.invalid", "http://10.1.2.3:8080", "HTTP://[2001:db8::1]/",
                                     "http://127.example.com", "http://localhost.example.com"}) {
        SCOPED_TRACE(server);
        const HostRun refused = host({"sign-in", "--server", server, "--email", "a@example.com"});
        EXPECT_EQ(refused.status, 2);
        const auto messages = messageLines(refused.output);
        ASSERT_EQ(messages.size(), 1u) << refused.output;
        EXPECT_NE(messages[0].find("--server takes https:// for "), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("plain http:// is only for this machine"), std::string::npos) << messages[0];
    }
    // Loopback in each spelling passes the check; the name reaches the server.
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    const std::string port = b.url.substr(b.url.rfind(':'));
    const HostRun byName = host({"sign-in", "--server", "http://LocalHost" + port, "--email", b.email}, b.password + "\n");
    EXPECT_EQ(byName.status, 0) << byName.output;
    for (const std::string& server : {"http://127.0.0.2" + port, "http://[::1]" + port}) {
        const HostRun other = host({"sign-in", "--server", server, "--email", b.email});
        EXPECT_NE(other.output.find("No password on standard input."), std::string::npos) << server << other.output;
    }
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
