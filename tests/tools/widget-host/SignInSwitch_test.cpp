// Signing in to another account on another server, as a user would, with one
// widget-host data folder and the program's private keyring: afterwards the
// widgets and intents show only the new account's data and its running
// timer, the previous account's queued timer work reaches its own server or
// is dropped with a warning that tells what may have reached it (never sent
// to the new one), a tap of another process during the switch waits for it
// and changes nothing when it went to another account, and a sign-in that
// fails (a server, the keychain, a suite another process holds) changes
// nothing at all. Two servers of two accounts:
// two development servers, or the scripted test server where a reply must
// fail or be held.

#include <gtest/gtest.h>

#include <chrono>

#include "kit/model/Codec.h"
#include "kit/sync/APIClient.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestServer.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

const std::string SWITCH = "/api/timer/switch ";
const std::string STOP = "/api/timer/stop ";
using TimerRequest = DevServerProcess::TimerRequest;
const TimerRequest READ{"GET", "/api/timer", ""};

// The scripted server as a whole account "u-scripted": sign-in, tasks and
// the timer (none running) answer.
void scriptAccount(TestServer& server) {
    server.on("POST", "/api/auth/token",
              Reply::json(R"({"token":"tok-scripted","user":{"id":"u-scripted","email":"s@example.com"}})"));
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"s-1","name":"Scripted task","hidden":false,"events":[]}])"));
    server.on("GET", "/api/timer", Reply::json(R"({"running":false})"));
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

// A switch tells open windows and watchers at once: every timeline is asked
// to reload and the timer-changed notification is posted.
TEST_F(SignInSwitch, ASwitchAsksEveryTimelineToReloadAndPostsTheTimerChange) {
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(a.signIn().status, 0);
    std::vector<std::unique_ptr<ChildProcess>> observers;
    for (const std::string& name : {AppGroup::timerChangedNotification(), std::string("horavo.widgetkit.reload-all")}) {
        observers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{WIDGET_HOST, "notify", "observe", name, "--count", "1", "--timeout", "120"}));
        ASSERT_NE(observers.back()->readLine().value_or("").find("observing"), std::string::npos) << name;
    }
    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    for (const auto& observer : observers) {
        const std::string seen = observer->readAll();
        EXPECT_EQ(observer->wait(), 0) << seen;
        EXPECT_NE(seen.find("\"count\":1"), std::string::npos) << seen;
    }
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
        // Only the head of the queue can have had a request started for it.
        EXPECT_NE(messages[0].find("warning: 2 timer changes of the previous account were dropped: 1 may have reached " +
                                   a.url + ", 1 could not be sent"),
                  std::string::npos)
            << messages[0];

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
    ASSERT_TRUE(a.waitForRequests(5));  // sign-in, its tasks and timer, then the refresh's two fetches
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

// A tap of another process while the sign-in holds its switch: the sign-in
// is held inside it (this test holds the claim to send, as a process still
// sending would) until the tap is seen waiting at the switch's lock. A tap
// that waited out a switch to another account (another user, or the same
// e-mail address on another server) changes nothing and reaches neither
// server; after a sign-in again to the same account it goes on there.
TEST_F(SignInSwitch, ATapThatWaitedOutASwitchToAnotherAccountChangesNothing) {
    struct Case {
        std::string emailB;  // empty: the same account again, on A's server
        bool goesOn;
    };
    for (const Case& c : {Case{"b@example.com", false}, Case{"a@example.com", false}, Case{"", true}}) {
        SCOPED_TRACE(c.emailB);
        forgetEverything();
        DevServerProcess a("a@example.com", dir.path() / ("a-" + c.emailB + ".log"));
        std::optional<DevServerProcess> b;
        if (!c.emailB.empty()) b.emplace(c.emailB, dir.path() / ("b-" + c.emailB + ".log"));
        const DevServerProcess& to = b ? *b : a;
        ASSERT_EQ(a.signIn().status, 0);
        ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-1"}).status, 0);
        const std::filesystem::path section = lockFile("horavo.account-switch");

        auto claim = AppGroup::defaults()->tryLock(TIMER_ENGINE_STATE_KEY);
        ASSERT_TRUE(claim);
        auto signIn = to.startSignIn();
        const bool held = lookUntil([&] { return holdsExclusively(signIn->pid(), section); },
                                    [&] { return signIn->exited(); });
        EXPECT_TRUE(held) << "the sign-in held no switch section";
        ChildProcess tap({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=task-3"},
                         ChildProcess::Options{std::nullopt, true});
        // Seen at the lock while the sign-in still holds it: the tap waits.
        const bool atTheLock = lookUntil([&] { return hasOpen(tap.pid(), section); }, [&] { return tap.exited(); });
        EXPECT_TRUE(atTheLock && holdsExclusively(signIn->pid(), section)) << "the tap did not wait for the switch";
        EXPECT_FALSE(tap.exited());
        claim.reset();

        const std::string signedIn = signIn->readAll();
        ASSERT_EQ(signIn->wait(), 0) << signedIn;
        EXPECT_TRUE(messageLines(signedIn).empty()) << signedIn;
        const std::string tapped = tap.readAll();
        const int tapStatus = tap.wait();
        const auto state = storedTimerState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->userId, std::optional<std::string>(signedInUser(HostRun{0, signedIn})));
        EXPECT_TRUE(state->queue.empty());
        if (c.goesOn) {
            EXPECT_EQ(tapStatus, 0) << tapped;
            EXPECT_EQ(a.timerRequests(), (std::vector<std::string>{SWITCH + "task-1", SWITCH + "task-3"}));
            ASSERT_TRUE(state->running);
            EXPECT_EQ(state->running->taskId, "task-3");
        } else {
            EXPECT_EQ(tapStatus, 1) << tapped;
            EXPECT_EQ(messageLines(tapped),
                      std::vector<std::string>{
                          "horavo-widget-host: Signed in to another account meanwhile; nothing was changed. Tap again."});
            EXPECT_EQ(b->timerLog(), std::vector<TimerRequest>{READ});
            EXPECT_EQ(a.timerRequests(), std::vector<std::string>{SWITCH + "task-1"});
            EXPECT_FALSE(state->running);
        }
    }
}

// A change whose request reached the previous server, which answered only
// after the sign-in's limit had cut it off: it may have been sent, and its
// task may be running there.
TEST_F(SignInSwitch, AChangeWhoseRequestWasCutOffMayHaveBeenSentAndItsTaskIsNamed) {
    TestServer a;
    scriptAccount(a);
    const auto gate = Gate::make();
    // The tap's three sends fail and keep the switch queued; the sign-in's is held.
    a.on("POST", "/api/timer/switch",
         std::vector<Reply>{Reply::empty(503), Reply::empty(503), Reply::empty(503),
                            Reply::json(R"({"running":true,"taskId":"s-1","startTime":1797426000000})").heldBy(gate)});
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(signInScripted(a).status, 0);
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=s-1"}).status, 0);

    const HostRun inB = b.signIn();
    gate->release();
    ASSERT_EQ(inB.status, 0) << inB.output;
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("warning: 1 timer change of the previous account may have reached " + a.baseURL() +
                               " and was dropped"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("\"Scripted task\" may still be running there"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find("could not be sent"), std::string::npos) << messages[0];
    EXPECT_EQ(a.requests().back().path(), "/api/timer/switch");
    EXPECT_TRUE(b.timerRequests().empty());
}

// A change whose request reached the previous server, which never answered
// it (three sends by the tap's own drain), then that server down: the
// sign-in's own attempt makes no connection, yet the change may have
// reached the server, and its task is named.
TEST_F(SignInSwitch, AChangeSentEarlierWithoutAnAnswerMayHaveReachedADownServer) {
    // B first: a process started later would inherit A's listening socket.
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    const HeldPort held;  // A's, refused once A is down
    std::optional<TestServer> a(std::in_place, held.port());
    scriptAccount(*a);
    a->on("POST", "/api/timer/switch", Reply::dropped());
    ASSERT_EQ(signInScripted(*a).status, 0);
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=s-1"}).status, 0);
    ASSERT_EQ(a->requests().back().path(), "/api/timer/switch");
    const std::string server = a->baseURL();
    a.reset();

    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("warning: 1 timer change of the previous account may have reached " + server +
                               " and was dropped; \"Scripted task\" may still be running there"),
              std::string::npos)
        << messages[0];
    EXPECT_TRUE(b.timerRequests().empty());
}

// Another process holds the suite's write transaction for the whole sign-in.
// The sign-in fails at its first write, with the previous session in the
// keychain and the suite as it was; with the suite free it goes through. A
// plain copy an older version left (beside the keychain's item, or alone)
// is gone after a sign-in that went through, and after the next intent of
// one that failed; no copy of the new session is ever written.
TEST_F(SignInSwitch, ASignInWhileAnotherProcessHoldsTheSuiteFailsAndChangesNothing) {
    struct Case {
        bool plainCopy;
        bool held;
        bool item = true;  // false: the session only in the plain copy
    };
    for (const Case& c : {Case{false, true}, Case{true, true}, Case{true, true, false}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.plainCopy ? "plain copy, " : "") + (c.item ? "" : "no item, ") +
                     (c.held ? "held" : "free"));
        forgetEverything();
        DevServerProcess a("a@example.com", dir.path() / "a.log");
        DevServerProcess b("b@example.com", dir.path() / "b.log");
        ASSERT_EQ(a.signIn().status, 0);
        ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-1"}).status, 0);
        const auto sessionA = CredentialStore::shared().load();
        ASSERT_TRUE(sessionA);
        const auto defaults = AppGroup::defaults();
        if (!c.item) CredentialStore::shared().clear();
        if (c.plainCopy) {
            const std::string plain = JSONEncoder{}.encode(*sessionA);
            ASSERT_TRUE(defaults->setData("horavo.session.fallback", std::string_view(plain)));
        }
        const auto before = switchedKeys();

        ProcessGate release(dir.path() /
                            ("release-" + std::to_string(c.plainCopy) + std::to_string(c.held) + std::to_string(c.item)));
        std::optional<ChildProcess> holder;
        if (c.held) {
            const auto file = AppGroup::defaultsChoice().file;
            ASSERT_FALSE(file.empty());
            holder.emplace(std::vector<std::string>{DEFAULTS_WRITER_HELPER, "hold", file.string(),
                                                    "horavo.test.hold", release.path().string()});
            ASSERT_EQ(holder->readLine(), std::optional<std::string>("holding"));
        }
        const HostRun inB = b.signIn();
        if (holder) {
            release.open();
            EXPECT_EQ(holder->readLine(), std::optional<std::string>("released"));
            EXPECT_EQ(holder->wait(), 0);
        }

        if (c.held) {
            EXPECT_EQ(inB.status, 1);
            const auto messages = messageLines(inB.output);
            ASSERT_EQ(messages.size(), 1u) << inB.output;
            EXPECT_NE(messages[0].find("database is locked"), std::string::npos) << messages[0];
            EXPECT_TRUE(messages[0].ends_with("still signed in as before.")) << messages[0];
            EXPECT_TRUE(jsonLines(inB.output).empty()) << inB.output;
            // Looked at before the session is read here: a read that the
            // keychain answers removes a plain copy left beside it.
            EXPECT_EQ(switchedKeys(), before);
            expectStillSignedInTo(a, "task-2");
            EXPECT_FALSE(defaults->value("horavo.session.fallback")) << "a session is left in the clear";
            EXPECT_EQ(CredentialStore::shared().load(), sessionA);
        } else {
            ASSERT_EQ(inB.status, 0) << inB.output;
            EXPECT_EQ(CredentialStore::shared().load()->server, b.url);
            EXPECT_FALSE(defaults->value("horavo.session.fallback")) << "a session is left in the clear";
        }
        EXPECT_TRUE(b.timerRequests().empty());
    }
}

// A send of the previous account that another process has under way when
// the sign-in starts is waited for: the server answers it, and the sign-in
// neither counts it as dropped nor sends it again.
TEST_F(SignInSwitch, ASendOfThePreviousAccountUnderWayIsWaitedForAndNotCountedAsDropped) {
    TestServer a;
    scriptAccount(a);
    const auto gate = Gate::make();
    a.on("POST", "/api/timer/switch",
         Reply::json(R"({"running":true,"taskId":"s-1","startTime":1797426000000})").heldBy(gate));
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(signInScripted(a).status, 0);
    ChildProcess tap({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=s-1"},
                     ChildProcess::Options{std::nullopt, true});
    ASSERT_TRUE(a.waitForRequests(4));  // the sign-in, its tasks and timer, the tap's switch
    ASSERT_EQ(a.requests().back().path(), "/api/timer/switch");

    auto signIn = b.startSignIn();
    const bool held = lookUntil([&] { return holdsExclusively(signIn->pid(), lockFile("horavo.account-switch")); },
                                [&] { return signIn->exited(); });
    EXPECT_TRUE(held) << "the sign-in held no switch section";
    // The answer comes only once the sign-in has met the tap's claim to send.
    const bool metTheClaim = lookUntil([&] { return hasOpen(signIn->pid(), lockFile(TIMER_ENGINE_STATE_KEY)); },
                                       [&] { return signIn->exited(); });
    EXPECT_TRUE(metTheClaim) << "the sign-in never reached for the claim to send";
    gate->release();

    const std::string signedIn = signIn->readAll();
    ASSERT_EQ(signIn->wait(), 0) << signedIn;
    EXPECT_TRUE(messageLines(signedIn).empty()) << signedIn;
    const std::string tapped = tap.readAll();
    EXPECT_EQ(tap.wait(), 0) << tapped;
    EXPECT_EQ(a.requestCount(), 4u);  // the switch went once, answered
    EXPECT_EQ(b.timerLog(), std::vector<TimerRequest>{READ});
    const auto state = storedTimerState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->userId, std::optional<std::string>(signedInUser(HostRun{0, signedIn})));
    EXPECT_TRUE(state->queue.empty());
}

// The new account's timer runs (started elsewhere) before the sign-in: the
// widgets, the current-timer intent and the team row all show it at once.
TEST_F(SignInSwitch, TheNewAccountsRunningTimerShowsEverywhere) {
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(a.signIn().status, 0);
    ASSERT_EQ(host({"run", "StartTaskIntent", "task=task-1"}).status, 0);
    // B's own client elsewhere starts task-2.
    boost::asio::io_context io;
    auto elsewhere = std::make_shared<APIClient>(*APIClient::normalizeServer(b.url));
    const auto token = test::runAwaitable(io, elsewhere->login(b.email, b.password, "elsewhere"));
    elsewhere->setToken(token.token);
    using std::chrono::system_clock;
    const int64_t minuteAgo =
        std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count() - 60'000;
    const ServerTimerState started = test::runAwaitable(io, elsewhere->timerSwitch("task-2", minuteAgo));
    ASSERT_TRUE(started.running && started.startTime);

    const HostRun inB = b.signIn();
    ASSERT_EQ(inB.status, 0) << inB.output;
    EXPECT_TRUE(messageLines(inB.output).empty()) << inB.output;
    const std::string userB = signedInUser(inB);
    for (const char* family : {"small", "large"}) {
        SCOPED_TRACE(family);
        const HostRun timeline = host({"timeline", "HoravoTimer", family});
        const JSONValue snapshot = part(firstEntry(timeline), "snapshot");
        EXPECT_EQ(runningTask(snapshot), "task-2") << timeline.output;
        EXPECT_EQ(member(member(snapshot, "running"), "startTime").doubleValue(),
                  std::optional<double>(static_cast<double>(*started.startTime)))
            << timeline.output;
    }
    const JSONValue team = part(firstEntry(host({"snapshot", "HoravoTimer", "large"})), "team");
    bool rowTracks = false;
    if (const JSONValue* members = team["members"]; members && members->arrayValue()) {
        for (const auto& row : *members->arrayValue()) {
            if (text(row["userId"]) == userB) rowTracks = row["startTime"] != nullptr;
        }
    }
    EXPECT_TRUE(rowTracks) << team.encodedData();
    const HostRun current = host({"run", "CurrentTimerIntent"});
    EXPECT_NE(current.output.find("You're tracking Client portal redesign"), std::string::npos) << current.output;
    const auto state = storedTimerState();
    ASSERT_TRUE(state && state->running);
    EXPECT_EQ(*state->running, (RunningTimer{"task-2", *started.startTime, false}));
}

// A read of the new timer that fails keeps the sign-in, with one line.
TEST_F(SignInSwitch, ANewTimerThatCannotBeReadKeepsTheSignInAndSaysSo) {
    TestServer b;
    scriptAccount(b);
    b.on("GET", "/api/timer", Reply::json(R"({"error":"Service unavailable"})", 503));
    const HostRun inB = signInScripted(b);
    ASSERT_EQ(inB.status, 0) << inB.output;
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("warning: signed in, but the running timer could not be read from " + b.baseURL()),
              std::string::npos)
        << messages[0];
    EXPECT_EQ(signedInUser(inB), "u-scripted");
    EXPECT_EQ(runningTask(part(firstEntry(host({"snapshot", "HoravoTimer", "small"})), "snapshot")), "(none)");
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
