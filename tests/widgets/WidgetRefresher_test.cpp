/*
 * Runs the widget refresh against the scripted server and checks which paths it asks for and what
 * it leaves in the stores. A test signs in, saves a snapshot and a team of chosen age, runs the
 * refresh to its end, then reads the server's requests and loads both stores again. The session,
 * the stores and the server's request list last for the whole test, so a second refresh starts
 * from what the first one left. The last test needs none of this: it gives a bare environment a
 * calendar and checks the time of the next reload.
 */
#include "widgets/WidgetRefresher.h"

#include "kit/model/HoravoJSON.h"
#include "kit/model/ISODate.h"
#include "tests/widgets/WidgetFixture.h"
#include "widgets/WidgetSamples.h"

namespace horavo {
namespace {

using test::Reply;
using test::SAMPLE_NOW;

// t1 stands before t2, so a rebuilt snapshot with t2 in front shows that the refresh reordered the
// list.
constexpr const char* TASKS = R"([{"id":"t1","name":"Write","events":[]},{"id":"t2","name":"Read","events":[]}])";
// The row of "me" has no start time and no task, so when a saved team shows them on that row they
// came from the local running block. The other row has been tracking for 1,000,000 ms at
// SAMPLE_NOW.
constexpr const char* PRESENCE = R"({"tracking":[],"leaderboard":[{"userId":"me","name":"Me","todayMs":600000},
  {"userId":"u2","name":"Two","todayMs":60000,"startTime":1797425000000,"taskName":"Other"}]})";

class RefresherTest : public test::WidgetFixture {
public:
    // Both paths answer with success by default; a test that needs a failure registers its own
    // reply for the path afterwards.
    RefresherTest() {
        server.on("GET", "/api/tasks", Reply::json(TASKS));
        server.on("GET", "/api/presence", Reply::json(PRESENCE));
    }

    // A signed-in snapshot of today, `ageMs` old.
    WidgetSnapshot freshSnapshot(int64_t ageMs) {
        // A negative age gives an update in the future: -5,000,000 puts it 5,000 seconds after
        // SAMPLE_NOW.
        WidgetSnapshot s = WidgetSamples::snapshot(false, Date::fromMs(SAMPLE_NOW - ageMs), calc());
        // With the heat map ending today, the age alone decides whether the snapshot is stale,
        // until a case changes another field.
        s.heatEndKey = today();
        return s;
    }
    // The day is set apart from the age, so a team can be fetched just now and still belong to
    // another day.
    TeamSnapshot team(std::string day, int64_t ageMs) {
        TeamSnapshot t = WidgetSamples::team(Date::fromMs(SAMPLE_NOW - ageMs), calc());
        t.day = std::move(day);
        return t;
    }
    // The day in the fixture's Prague calendar, 2026-12-16 at SAMPLE_NOW.
    std::string today() { return calc().dayKey(Date::fromMs(SAMPLE_NOW)); }
    // Lists every request since the test began, not just those of the last refresh.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) out.push_back(request.path());
        return out;
    }
    void refresh(bool wantTeam) {
        run(WidgetRefresher::refreshIfStale(env, wantTeam));
    }
};

TEST_F(RefresherTest, FetchesOnlyWhatIsStale) {
    struct Case {
        const char* name;
        std::function<WidgetSnapshot(RefresherTest&)> snapshot;
        std::function<TeamSnapshot(RefresherTest&)> team;
        bool wantTeam;
        std::vector<std::string> fetched;
    };
    // The limits are inclusive: 1,800,000 ms (30 minutes) for the snapshot and 600,000 ms (10
    // minutes) for the team are still fresh, one millisecond more is stale. A missing heat map or
    // one ending on another day makes even a new snapshot stale, while an empty map counts as
    // present. For the update at INT64_MIN, a plain now minus updatedAt would overflow int64_t,
    // yet it has to come out as old.
    const std::vector<Case> cases = {
        {"snapshot 1,800,000 old is fresh", [](auto& t) { return t.freshSnapshot(1'800'000); },
         [](auto& t) { return t.team(t.today(), 0); }, true, {}},
        {"snapshot 1,800,001 old is stale", [](auto& t) { return t.freshSnapshot(1'800'001); },
         [](auto& t) { return t.team(t.today(), 0); }, true, {"/api/tasks"}},
        {"team 600,000 old is fresh", [](auto& t) { return t.freshSnapshot(0); },
         [](auto& t) { return t.team(t.today(), 600'000); }, true, {}},
        {"team 600,001 old is stale", [](auto& t) { return t.freshSnapshot(0); },
         [](auto& t) { return t.team(t.today(), 600'001); }, true, {"/api/presence"}},
        {"team of another day", [](auto& t) { return t.freshSnapshot(0); },
         [](auto& t) { return t.team("2026-12-15", 0); }, true, {"/api/presence"}},
        {"team not wanted", [](auto& t) { return t.freshSnapshot(0); },
         [](auto& t) { return t.team("2026-12-15", 0); }, false, {}},
        {"heat ends yesterday", [](auto& t) { auto s = t.freshSnapshot(0); s.heatEndKey = "2026-12-15"; return s; },
         [](auto& t) { return t.team(t.today(), 0); }, false, {"/api/tasks"}},
        {"no heat days", [](auto& t) { auto s = t.freshSnapshot(0); s.heatDays.reset(); return s; },
         [](auto& t) { return t.team(t.today(), 0); }, false, {"/api/tasks"}},
        {"empty heat days are present", [](auto& t) { auto s = t.freshSnapshot(0); s.heatDays.emplace(); return s; },
         [](auto& t) { return t.team(t.today(), 0); }, false, {}},
        {"a future update is fresh", [](auto& t) { return t.freshSnapshot(-5'000'000); },
         [](auto& t) { return t.team(t.today(), 0); }, false, {}},
        {"an update at INT64_MIN is very old", [](auto& t) { auto s = t.freshSnapshot(0); s.updatedAt = INT64_MIN; return s; },
         [](auto& t) { return t.team(t.today(), 0); }, false, {"/api/tasks"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefresherTest& self = *this;
        signIn();
        // Both stores are written again for each case, because the refresh of an earlier case may
        // have saved fresh data over them.
        env.snapshots().save(c.snapshot(self));
        env.teams().save(c.team(self));
        // The server's list grows over the cases, so the count before the refresh marks where this
        // case's requests begin. The second case adds one request, so the fourth starts at 1 and
        // sees only its own "/api/presence".
        const std::size_t before = server.requestCount();
        refresh(c.wantTeam);
        std::vector<std::string> fetched;
        const auto all = paths();
        fetched.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // Sorted so that the order of arrival does not matter; a case expecting both paths would
        // have to list them alphabetically.
        std::sort(fetched.begin(), fetched.end());
        EXPECT_EQ(fetched, c.fetched);
    }
}

TEST_F(RefresherTest, SignedOutSnapshotFetchesOnlyTodaysPresence) {
    signIn();
    // No snapshot is saved, so the stored one loads as signed out although a session exists. The
    // team of the day before is the only thing left to fetch.
    env.teams().save(team("2026-12-15", 0));
    refresh(true);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path(), "/api/presence");
    // Day and zone both come from the environment's calendar, and the slash in the zone's name is
    // percent-encoded.
    EXPECT_EQ(requests[0].query(), "day=" + today() + "&range=day&timezone=Europe%2FPrague");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    const TeamSnapshot saved = env.teams().load();
    EXPECT_EQ(saved.day, today());
    // The saved team is stamped with the clock's time, which the ten-minute limit is later
    // measured from.
    EXPECT_EQ(saved.fetchedAt, SAMPLE_NOW);
    EXPECT_EQ(saved.myId, "me");
    ASSERT_EQ(saved.members.size(), 2u);
    EXPECT_FALSE(env.snapshots().load().signedIn);
}

TEST_F(RefresherTest, NoUsableSessionFetchesNothing) {
    // A team of another day would be fetched if a session allowed it, so a count of zero is down
    // to the session.
    env.teams().save(team("2026-12-15", 0));
    refresh(true);  // no session at all
    // signIn uses the test server's address only when no argument is given, so the text passed
    // here is stored as it stands.
    signIn("");
    refresh(true);  // an empty server text
    signIn("not a url");
    refresh(true);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RefresherTest, AFailedTaskFetchSavesOnlyTheTeam) {
    server.on("GET", "/api/tasks", Reply::json(R"({"error":"boom"})", 500));
    signIn();
    // 2,000,000 ms is past the 1,800,000 limit, so the tasks are asked for along with the team.
    const WidgetSnapshot stale = freshSnapshot(2'000'000);
    env.snapshots().save(stale);
    env.teams().save(team("2026-12-15", 0));
    refresh(true);
    // The whole snapshot is compared, its update time included. It therefore stays stale, and the
    // refresh below asks for the tasks again and meets the 401.
    EXPECT_EQ(env.snapshots().load(), stale);
    EXPECT_EQ(env.teams().load().day, today());

    // An unauthorised answer does not sign the widget out.
    server.on("GET", "/api/tasks", Reply::json(R"({"error":"Unauthorized"})", 401));
    refresh(false);
    EXPECT_TRUE(env.snapshots().load().signedIn);
    EXPECT_EQ(env.snapshots().load(), stale);
}

TEST_F(RefresherTest, RebuildKeepsTheStoredBlockWhenTheEngineHasNoTimer) {
    signIn();
    WidgetSnapshot stale = freshSnapshot(2'000'000);
    // The last field marks the block as pending. It names t2, the second task of the server's
    // list.
    stale.running = WidgetSnapshot::Running{"t2", "Read", "#123456", SAMPLE_NOW - 60'000, true};
    env.snapshots().save(stale);
    // The engine's state is saved but holds no timer, so the running block can survive only by
    // being taken over from the stored snapshot.
    env.timerStore().save(TimerEngineState::empty("me", SAMPLE_NOW));
    refresh(false);
    const WidgetSnapshot rebuilt = env.snapshots().load();
    EXPECT_EQ(rebuilt.updatedAt, SAMPLE_NOW);
    ASSERT_TRUE(rebuilt.running);
    EXPECT_EQ(rebuilt.running->taskId, "t2");
    EXPECT_EQ(rebuilt.running->startTime, SAMPLE_NOW - 60'000);
    EXPECT_EQ(rebuilt.running->pending, true);
    ASSERT_FALSE(rebuilt.tasks.empty());
    EXPECT_EQ(rebuilt.tasks[0].id, "t2");  // the running task comes first
}

TEST_F(RefresherTest, APendingBlockIsAppliedToTheTeamRow) {
    signIn();
    WidgetSnapshot snapshot = freshSnapshot(0);
    // The snapshot is fresh, so only the team is fetched and the block stays as saved here, two
    // minutes into t1.
    snapshot.running = WidgetSnapshot::Running{"t1", "Write", "#123456", SAMPLE_NOW - 120'000, true};
    env.snapshots().save(snapshot);
    env.teams().save(team("2026-12-15", 0));
    refresh(true);
    const TeamSnapshot saved = env.teams().load();
    const auto me = std::find_if(saved.members.begin(), saved.members.end(),
                                 [](const TeamSnapshot::Member& m) { return m.userId == "me"; });
    // Checked with an assertion that ends the test, since the lines below dereference the
    // iterator.
    ASSERT_NE(me, saved.members.end());
    EXPECT_EQ(me->startTime, SAMPLE_NOW - 120'000);
    EXPECT_EQ(me->taskName, "Write");
}

TEST(WidgetRefresherNext, ReloadsAtMidnightOrWithinAQuarterOfAnHour) {
    struct Case {
        const char* zone;
        const char* now;
        const char* expected;
    };
    // The earlier of the next local midnight and now plus 15 minutes wins: at 23:50 midnight is
    // ten minutes off, at noon the quarter comes first. Prague at 22:50Z is at 23:50 local time,
    // so its midnight is 23:00Z. In Santiago the clocks jump from 00:00 to 01:00 that night, so
    // the day starts at 01:00 local time, which is 04:00Z.
    const std::vector<Case> cases = {
        {"UTC", "2024-05-15T23:50:00Z", "2024-05-16T00:00:00.000Z"},
        {"UTC", "2024-05-15T12:00:00Z", "2024-05-15T12:15:00.000Z"},
        {"Europe/Prague", "2024-03-30T22:50:00Z", "2024-03-30T23:00:00.000Z"},
        {"America/Santiago", "2023-09-03T03:50:00Z", "2023-09-03T04:00:00.000Z"},
        {"UTC", "32767-12-31T12:00:00Z", nullptr},  // no next day
    };
    for (const auto& c : cases) {
        WidgetEnvironment env;
        const std::string zone = c.zone;
        env.calendar = [zone] { return DayCalc(*TimeZone::named(zone)); };
        std::optional<Date> now = ISODate::parse(c.now);
        if (!now) {
            // Beyond what ISO text holds here: build the instant from the calendar.
            DateComponents parts;
            parts.year = 32767, parts.month = 12, parts.day = 31, parts.hour = 12;
            now = Calendar(TimeZone::utc()).date(parts);
        }
        ASSERT_TRUE(now) << c.now;
        const Date next = WidgetRefresher::nextRefresh(env, *now);
        if (c.expected) {
            EXPECT_EQ(ISODate::string(next), c.expected) << c.zone << " " << c.now;
        } else {
            // Without a next day there is no midnight to compare with, and the 900,000 ms of the
            // quarter hour stand alone.
            EXPECT_EQ(next.ms(), now->ms() + 900'000) << c.now;
        }
    }
}

}  // namespace
}  // namespace horavo
