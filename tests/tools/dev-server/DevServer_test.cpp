// The development server driven by the real API client over loopback, and its
// handlers on their own.

#include "tools/dev-server/DevServer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

#include "kit/model/APIError.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/support/ManualClock.h"

namespace horavo::dev {
namespace {

// Checks two layers against one fixed instant. The DevServerTest fixture keeps service, server and
// client on a single io_context, and its run helper turns that loop until a call's future is
// ready; failure builds on run to hand back the APIError, and signIn has to come before calls that
// need a token. The DevService tests use no network: they pass DevRequest values straight to
// handle and take a bearer token from the login reply first. Expected times are mostly offsets
// from NOW, so they hold whatever the real date is.
constexpr std::int64_t NOW = 1797426000000;  // 2026-12-16T13:00:00Z

// The member order matters: the server needs io, the clock and the service, and the client needs
// the server's port. Destruction runs in reverse, so client and server are gone before io.
struct DevServerTest : ::testing::Test {
    boost::asio::io_context io;
    test::ManualClock clock{NOW};
    std::shared_ptr<DevService> service = std::make_shared<DevService>("Sam@Example.com ", "secret pass", clock.clock());
    DevServer server{io, 0, service};
    APIClient client{*boost::urls::parse_uri("http://127.0.0.1:" + std::to_string(server.port()))};

    // The server's accept loop never runs out of work, so run until the call
    // ends, for a bounded time.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        // Clears a stopped state left by an earlier run; in that state run_one_for returns at once
        // without running handlers, and the call would never progress.
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the call did not end in 60 s");
            io.run_one_for(std::chrono::seconds(1));
        }
        // get rethrows whatever exception ended the call, which is what failure relies on.
        return result.get();
    }
    // Runs a call that is expected to fail and returns its APIError. Other exceptions, such as the
    // time limit's runtime_error, pass through. If the call succeeds, the test is marked as failed
    // and a placeholder error lets the caller's checks go on.
    APIError failure(auto work) {
        try {
            run(std::move(work));
        } catch (const APIError& error) {
            return error;
        }
        ADD_FAILURE() << "no APIError";
        return APIError::network("none");
    }
    void signIn() { client.setToken(run(client.login("sam@example.com", "secret pass", "test")).token); }
};

TEST_F(DevServerTest, SignsInAndRefusesWrongPasswordsAndMissingTokens) {
    const APIError wrong = failure(client.login("sam@example.com", "wrong", "test"));
    EXPECT_EQ(wrong.kind, APIError::Kind::unauthorized);
    EXPECT_EQ(wrong.status, 401);

    // No token has been set yet, so this has to stay ahead of the setToken call below.
    const APIError unsigned_ = failure(client.tasks(false));
    EXPECT_EQ(unsigned_.status, 401);
    EXPECT_EQ(unsigned_.message, "Unauthorized");

    // The leading space and the capitals must not matter, and the reply gives the address in its
    // normalized form.
    const auto reply = run(client.login(" SAM@example.com", "secret pass", "test"));
    EXPECT_EQ(reply.user.id, service->userId());
    EXPECT_EQ(reply.user.email, "sam@example.com");
    EXPECT_EQ(reply.token.size(), 36u);
    client.setToken(reply.token);
    EXPECT_NO_THROW(run(client.tasks(false)));

    // Replaces a working token with an unknown one, so the 401 shows that the value is checked and
    // not just its presence.
    client.setToken("not-a-token");
    EXPECT_EQ(failure(client.timer()).status, 401);
}

TEST_F(DevServerTest, ListsTasksWithAndWithoutHidden) {
    signIn();
    const auto visible = run(client.tasks(false));
    const auto all = run(client.tasks(true));
    EXPECT_EQ(all.size(), 10u);
    EXPECT_EQ(visible.size(), 9u);
    // One hidden task accounts for the difference between 10 and 9.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const HoravoTask& t) { return t.hidden; }), 1);
    const auto grouped = std::find_if(all.begin(), all.end(), [](const HoravoTask& t) { return t.taskGroup.has_value(); });
    ASSERT_NE(grouped, all.end());
    EXPECT_EQ(grouped->taskGroup->color, "#2563eb");

    // Entries over the last 180 days, today's none after now.
    std::int64_t earliest = NOW, latest = 0;
    for (const auto& task : all) {
        for (const auto& entry : task.events) {
            earliest = std::min(earliest, entry.fromMs());
            latest = std::max(latest, entry.toMs());
            EXPECT_LE(entry.fromMs(), entry.toMs());
        }
    }
    // With 86,400,000 ms to a day, the oldest entry must start between 180 and 170 days before
    // NOW, so the data has to reach back over nearly the whole period.
    EXPECT_GE(earliest, NOW - 180 * 86'400'000LL);
    EXPECT_LE(earliest, NOW - 170 * 86'400'000LL);
    EXPECT_LE(latest, NOW);
    // NOW is 13:00 UTC, so 13 hours earlier is midnight, and the latest entry must end on the
    // current day.
    EXPECT_GE(latest, NOW - 13 * 3'600'000LL);  // today, from 09:00 UTC on
}

TEST_F(DevServerTest, SwitchStopAndTimerRoundTrip) {
    signIn();
    EXPECT_FALSE(run(client.timer()).running);

    const auto started = run(client.timerSwitch("task-1", NOW - 600'000));
    EXPECT_TRUE(started.running);
    EXPECT_EQ(started.taskId, "task-1");
    EXPECT_EQ(started.startTime, NOW - 600'000);

    // A switch closes the running span as an entry of the previous task.
    const auto entriesBefore = run(client.tasks(true))[0].events.size();
    // task-1 has run since ten minutes before NOW and is closed five minutes before it, so its new
    // entry is 300,000 ms long.
    const auto switched = run(client.timerSwitch("task-3", NOW - 300'000));
    EXPECT_EQ(switched.taskId, "task-3");
    // Tasks are picked by position, index 0 for task-1 and index 2 below for task-3, so this
    // depends on the order of the sample list.
    const auto first = run(client.tasks(true))[0];
    ASSERT_EQ(first.events.size(), entriesBefore + 1);
    EXPECT_EQ(first.events.back().fromMs(), NOW - 600'000);
    EXPECT_EQ(first.events.back().toMs(), NOW - 300'000);

    // A stop at an instant before the start closes an empty span, never a reversed one.
    run(client.timerStop(std::nullopt, NOW - 400'000, std::nullopt));
    EXPECT_FALSE(run(client.timer()).running);
    const auto third = run(client.tasks(true))[2];
    // The stop is asked for 100 seconds before the start, at NOW - 400,000 against NOW - 300,000;
    // the end is raised to the start, which leaves zero length.
    EXPECT_EQ(third.events.back().fromMs(), NOW - 300'000);
    EXPECT_EQ(third.events.back().toMs(), NOW - 300'000);

    EXPECT_EQ(failure(client.timerSwitch("nope", NOW)).message, "Task not found");
}

TEST_F(DevServerTest, PresenceHonoursDayRangeAndZoneWithTheUsersOwnRow) {
    signIn();
    // Prague is one hour ahead of UTC in December, so NOW is 14:00 there and still 16 December.
    client.timezone = "Europe/Prague";
    // A running timer puts the user among those tracking and gives their row the start time and
    // task name checked below.
    run(client.timerSwitch("task-2", NOW - 60'000));
    const auto today = run(client.presence("2026-12-16", LeaderboardRange::day));
    EXPECT_EQ(today.day, "2026-12-16");
    EXPECT_EQ(today.range, LeaderboardRange::day);
    EXPECT_EQ(today.isToday, true);
    EXPECT_EQ(today.isCurrent, true);
    ASSERT_EQ(today.leaderboard.size(), 4u);
    ASSERT_EQ(today.tracking.size(), 2u);  // the user and one teammate
    const auto mine = std::find_if(today.leaderboard.begin(), today.leaderboard.end(),
                                   [&](const LeaderboardEntry& e) { return e.userId == service->userId(); });
    ASSERT_NE(mine, today.leaderboard.end());
    EXPECT_EQ(mine->startTime, NOW - 60'000);
    EXPECT_EQ(mine->taskName, "Client portal redesign");

    const auto month = run(client.presence("2026-12-16", LeaderboardRange::month));
    const auto other = run(client.presence("2026-11-02", LeaderboardRange::week));
    EXPECT_EQ(other.isToday, false);
    EXPECT_EQ(other.isCurrent, false);
    // The id must be present in the leaderboard, as the found row is read directly.
    const auto rowOf = [](const PresenceResponse& r, std::string_view id) {
        return std::find_if(r.leaderboard.begin(), r.leaderboard.end(),
                            [&](const LeaderboardEntry& e) { return e.userId == id; })->todayMs;
    };
    // The month contains the day, so its total cannot be smaller. The teammate must have strictly
    // more, while for the user's own row equal totals are accepted.
    EXPECT_GT(rowOf(month, "u-alex"), rowOf(today, "u-alex"));
    EXPECT_GE(rowOf(month, service->userId()), rowOf(today, service->userId()));
}

// Laid out at another instant, the sample data is what a server started then
// has; the present stays the clock's.
TEST(DevService, LaysItsSampleDataOutAsOfTheSampleTime) {
    test::ManualClock clock{NOW};
    // Comes to 6 November 2026, 08:00 UTC, so both the date and the time of day differ from NOW.
    const std::int64_t sample = NOW - 40 * 86'400'000LL - 5 * 3'600'000LL;  // another day and hour
    DevService atSample("sam@example.com", "pw", clock.clock(), sample);
    test::ManualClock then{sample};
    const DevService startedThen("sam@example.com", "pw", then.clock());
    const DevService startedNow("sam@example.com", "pw", clock.clock());
    EXPECT_EQ(atSample.tasks(), startedThen.tasks());
    // Shows that the data really depends on the instant, without which the equality above would
    // prove nothing.
    EXPECT_NE(atSample.tasks(), startedNow.tasks());

    const DevReply login = atSample.handle({"POST", "/api/auth/token", "", R"({"email":"sam@example.com","password":"pw"})"});
    ASSERT_EQ(login.status, 200);
    const std::string bearer = "Bearer " + *(*JSONValue::parse(login.body))["token"]->stringValue();
    // No day is given, so the service picks it: 16 December from the clock, not 6 November from
    // the sample time.
    const auto presence = JSONValue::parse(atSample.handle({"GET", "/api/presence", bearer, ""}).body);
    ASSERT_TRUE(presence && (*presence)["day"]);
    EXPECT_EQ(*(*presence)["day"]->stringValue(), "2026-12-16");
}

TEST(DevService, AnswersUnknownRoutesAndUnexpectedBodies) {
    test::ManualClock clock{NOW};
    DevService service("sam@example.com", "pw", clock.clock());
    struct Case {
        DevRequest request;
        int status;
        std::string error;
    };
    const DevReply login = service.handle({"POST", "/api/auth/token", "", R"({"email":"sam@example.com","password":"pw"})"});
    ASSERT_EQ(login.status, 200);
    const std::string bearer = "Bearer " + *(*JSONValue::parse(login.body))["token"]->stringValue();
    // Apart from the sign-in and the two 401 rows, each request carries a valid bearer, so its
    // refusal comes from the route, query or body. "[]" parses as JSON but is not an object, and a
    // numeric taskId is refused like an unreadable time.
    const std::vector<Case> cases = {
        {{"GET", "/api/nothing", bearer, ""}, 404, "Not found"},
        {{"DELETE", "/api/timer", bearer, ""}, 404, "Not found"},
        {{"GET", "/api/timer", "", ""}, 401, "Unauthorized"},
        {{"GET", "/api/timer", "Bearer", ""}, 401, "Unauthorized"},
        {{"POST", "/api/timer/switch", bearer, "not json"}, 400, "Expected a JSON object"},
        {{"POST", "/api/timer/switch", bearer, R"({"taskId":1,"at":"2026-12-16T13:00:00Z"})"}, 400, "Expected taskId and at"},
        {{"POST", "/api/timer/switch", bearer, R"({"taskId":"task-1","at":"yesterday"})"}, 400, "Expected taskId and at"},
        {{"POST", "/api/timer/stop", bearer, "[]"}, 400, "Expected a JSON object"},
        {{"POST", "/api/auth/token", "", R"({"email":"sam@example.com"})"}, 400, "Expected email and password"},
        {{"GET", "/api/presence?timezone=Mars/Base", bearer, ""}, 400, "Unknown time zone"},
        {{"GET", "/api/presence?range=year", bearer, ""}, 400, "Expected range day, week or month"},
        {{"GET", "/api/presence?day=soon", bearer, ""}, 400, "Expected day as YYYY-MM-DD"},
    };
    for (const auto& c : cases) {
        const DevReply reply = service.handle(c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.method << " " << c.request.target << " " << c.request.body;
        const auto body = JSONValue::parse(reply.body);
        // The next line dereferences the parsed body, so this has to be an ASSERT; when it fails,
        // the remaining cases are not tried.
        ASSERT_TRUE(body && (*body)["error"]) << reply.body;
        EXPECT_EQ(*(*body)["error"]->stringValue(), c.error);
    }
}

}  // namespace
}  // namespace horavo::dev
