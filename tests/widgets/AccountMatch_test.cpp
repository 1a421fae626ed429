// What another account left in the shared stores (a timer state, a team, a
// snapshot) is never shown or changed for the signed-in one, and a refresh
// that another sign-in overtook saves nothing. One server written in two
// ways is one server.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/widgets/IntentFixture.h"
#include "widgets/ServerURL.h"
#include "widgets/TimerProvider.h"
#include "widgets/WidgetRefresher.h"

namespace horavo {
namespace {

using test::Reply;
using test::SAMPLE_NOW;

// The helpers below store a timer state, a team and a session each under a user id the test picks,
// so that the owners of the three records can be made to agree or differ at will.
class AccountMatchTest : public test::IntentFixture {
protected:
    // A newer saved state of `user` with task "3" running.
    void saveRunning(std::optional<std::string> user) {
        // Timer times are epoch milliseconds: the task has run for 600'000 ms, ten minutes, at
        // SAMPLE_NOW.
        TimerEngineState state = TimerEngineState::empty(std::move(user), SAMPLE_NOW);
        state.running = RunningTimer{"3", SAMPLE_NOW - 600'000, false};
        env.timerStore().save(state);
    }
    // Only the owner changes, the members stay those of the sample. With the fixed sample time two
    // calls for the same id give equal teams, so a test can build its expected value by calling
    // this again.
    TeamSnapshot teamOf(std::optional<std::string> myId) const {
        TeamSnapshot team = WidgetSamples::team(sampleNow(), calc());
        team.myId = std::move(myId);
        return team;
    }
    // The server stays the same for each user, so a mismatch in these tests comes from the user id
    // alone.
    void signInAs(const std::string& user) {
        credentials->save(StoredSession{server.baseURL(), "tok-" + user, user, user + "@example.com"});
    }
};

// The session's user decides what is shown, and without a session the snapshot's user does. Every
// reader of the stores is asked in turn, since each could leak the other account's data by itself.
TEST_F(AccountMatchTest, ATimerStateOrTeamOfAnotherUserIsNotShown) {
    struct Case {
        const char* name;
        std::optional<std::string> session;  // none: no session stored
        std::optional<std::string> stateUser;
        std::optional<std::string> teamUser;
        bool shown;
    };
    // The fourth case has state, team and snapshot agreeing on "me" and still hides them, because
    // the session of "you" outranks the snapshot. In the last one a missing user id does not count
    // as a match for "me".
    const std::vector<Case> cases{
        {"all of the session's user", "me", "me", "me", true},
        {"no session: the snapshot's user", std::nullopt, "me", "me", true},
        {"another user's state and team", "me", "someone-else", "someone-else", false},
        {"the session switched, the snapshot not yet", "you", "me", "me", false},
        {"a state and team naming no user", "me", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session of the previous case would otherwise carry over into the case that has none.
        credentials->clear();
        if (c.session) signInAs(*c.session);
        // With nothing running in the snapshot, a running timer in the merged one can only come
        // from the timer state.
        const WidgetSnapshot snapshot = sampleSnapshot(false);  // of "me", nothing running
        env.snapshots().save(snapshot);
        saveRunning(c.stateUser);
        env.teams().save(teamOf(c.teamUser));

        const WidgetSnapshot merged = TimerProvider::current(env);
        EXPECT_EQ(merged.running.has_value(), c.shown);
        const TimerEntry entry = TimerProvider::liveEntry(env, sampleNow());
        // A foreign team is replaced by the empty one as a whole, not stripped of single rows.
        EXPECT_EQ(entry.data.team, c.shown ? teamOf(c.teamUser) : TeamSnapshot::empty());
        EXPECT_EQ(TeamProvider::liveEntry(env, sampleNow()).team, entry.data.team);
        const auto current = runToEnd("CurrentTimerIntent");
        // The second arm becomes an optional that holds an empty text, so a hidden timer is
        // expected to answer with an empty value rather than with no value.
        EXPECT_EQ(current.value, c.shown ? std::optional<std::string>("Online course") : std::string());
    }
}

// First both records belong to someone else and must survive a start untouched. Then the snapshot
// is the session user's and the team names nobody, and exactly one row may change.
TEST_F(AccountMatchTest, AnIntentChangesOnlyTheSessionUsersSnapshotAndRow) {
    signIn();  // as "me"
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("2", SAMPLE_NOW)));
    // Another account's snapshot and team, left by an earlier sign-in.
    WidgetSnapshot others = sampleSnapshot(true);
    others.userId = "someone-else";
    env.snapshots().save(others);
    env.teams().save(teamOf("someone-else"));
    runToEnd("WidgetStartIntent", {"taskId=2"});
    // Whole records are compared, so a changed time stamp or row would show as well.
    EXPECT_EQ(env.snapshots().load(), others);
    EXPECT_EQ(env.teams().load(), teamOf("someone-else"));

    // A team that names no user: the row changed is the session user's.
    env.snapshots().save(sampleSnapshot(false));
    const TeamSnapshot original = teamOf(std::nullopt);
    env.teams().save(original);
    runToEnd("WidgetStartIntent", {"taskId=3"});
    const TeamSnapshot team = env.teams().load();
    // The loop reads both lists at the same index, so their sizes must agree before it runs.
    ASSERT_EQ(team.members.size(), original.members.size());
    for (std::size_t i = 0; i < team.members.size(); ++i) {
        if (team.members[i].userId == "me") {
            EXPECT_EQ(team.members[i].taskName, std::optional<std::string>("Online course"));
        } else {
            EXPECT_EQ(team.members[i], original.members[i]);
        }
    }
}

// The refresh begins as "me", is held at the server, and finds "you" signed in when the replies
// arrive. Saving them would put one account's data under the other's session.
TEST_F(AccountMatchTest, ARefreshOvertakenByAnotherSignInSavesNothing) {
    signIn();
    // One gate holds both replies, which leaves a point where the refresh has asked for everything
    // and received nothing.
    const auto gate = test::Gate::make();
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"t1","name":"Write","events":[]}])").heldBy(gate));
    server.on("GET", "/api/presence",
              Reply::json(R"({"tracking":[],"leaderboard":[{"userId":"me","name":"Me","todayMs":60000}]})").heldBy(gate));
    WidgetSnapshot stale = sampleSnapshot(false);
    // A time stamp of 1 ms after the epoch is far too old to pass for fresh, so the refresh does
    // go to the server.
    stale.updatedAt = 1;
    env.snapshots().save(stale);
    const TeamSnapshot staleTeam = teamOf("me");
    env.teams().save(TeamSnapshot{"2026-12-15", 1, "me", staleTeam.members});
    // Read back before the refresh, so the check at the end compares two loads of the same store.
    const TeamSnapshot storedTeam = env.teams().load();

    auto done = boost::asio::co_spawn(io, WidgetRefresher::refreshIfStale(env, true), boost::asio::use_future);
    // Two requests mean that tasks and presence are both under way; signing in earlier could let
    // the refresh start as "you".
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));
    signInAs("you");
    gate->release();
    // A zero wait only asks whether the future is ready. Blocking on it would keep the predicate
    // from returning.
    ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(env.snapshots().load(), stale);
    EXPECT_EQ(env.teams().load(), storedTeam);
}

// The counterpart without a change of session: the refresh does save, but takes neither the timer
// nor the team of the other user.
TEST_F(AccountMatchTest, ARefreshBuildsNothingOfAnotherUserAndRefetchesAnotherUsersTeam) {
    signIn();
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"t1","name":"Write","events":[]}])"));
    server.on("GET", "/api/presence",
              Reply::json(R"({"tracking":[],"leaderboard":[{"userId":"me","name":"Me","todayMs":60000}]})"));
    WidgetSnapshot stale = sampleSnapshot(false);
    stale.updatedAt = 1;
    env.snapshots().save(stale);
    saveRunning("someone-else");
    // Fresh by age and day, but another user's.
    env.teams().save(teamOf("someone-else"));
    run(WidgetRefresher::refreshIfStale(env, true));
    const WidgetSnapshot rebuilt = env.snapshots().load();
    // The stamp moved from 1 to SAMPLE_NOW, which proves a rebuild; without it the missing timer
    // below could just be the old snapshot's.
    EXPECT_EQ(rebuilt.updatedAt, SAMPLE_NOW);
    EXPECT_FALSE(rebuilt.running);
    EXPECT_EQ(env.teams().load().myId, std::optional<std::string>("me"));
}

// Scheme and host lose their case, trailing slashes go, and a path keeps its case. A port is
// dropped only when it is the default of its own scheme: 443 goes from https but stays on http,
// and 80 the other way round. An escaped host is decoded, so "ex%61mple" reads "example". Text
// without a scheme or a host has no canonical form.
TEST(ServerSpelling, OneServerHasOneCanonicalForm) {
    struct Case {
        std::string typed;
        std::optional<std::string> canonical;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"HTTP://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://LocalHost:8080//", "http://localhost:8080"},
        {"Https://API.Example.com:443", "https://api.example.com"},
        {"http://example.com:80/", "http://example.com"},
        {"https://example.com:80", "https://example.com:80"},
        {"http://example.com:443", "http://example.com:443"},
        {"https://example.com:", "https://example.com"},
        {"https://Example.com/Base/", "https://example.com/Base"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"https://[2001:DB8::A]/", "https://[2001:db8::a]"},
        {"https://ex%61mple.com", "https://example.com"},
        {"example.com", std::nullopt},
        {"https:///path", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(canonicalServer(c.typed), c.canonical);
    }
    EXPECT_TRUE(sameServer("HTTP://LocalHost:8080/", "http://localhost:8080"));
    EXPECT_TRUE(sameServer("https://h.io:443", "https://H.IO"));
    EXPECT_FALSE(sameServer("http://localhost:8080", "http://127.0.0.1:8080"));
    EXPECT_FALSE(sameServer("https://h.io", "http://h.io"));
    // Only the host ignores case, so the paths /a and /A stay apart.
    EXPECT_FALSE(sameServer("https://h.io/a", "https://h.io/A"));
}

}  // namespace
}  // namespace horavo
