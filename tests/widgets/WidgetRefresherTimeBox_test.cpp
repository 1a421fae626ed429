// The refresh's twelve-second time box: when it ends first the fetches still
// run to their end and are saved; when they end first its sleep is cancelled.

#include "widgets/WidgetRefresher.h"

#include "tests/widgets/WidgetFixture.h"

namespace horavo {
namespace {

using test::Reply;

class TimeBoxTest : public test::WidgetFixture {};

TEST_F(TimeBoxTest, AnEndedBoxStillWaitsForTheFetchAndSavesIt) {
    auto gate = test::Gate::make();
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"t1","name":"Write"}])").heldBy(gate));
    signIn();
    WidgetSnapshot stale;
    stale.signedIn = true;
    stale.updatedAt = test::SAMPLE_NOW - 3'600'000;
    env.snapshots().save(stale);

    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::co_spawn(
        io,
        [](WidgetEnvironment env, std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<void> {
            co_await WidgetRefresher::refreshIfStale(env, false);
            done->store(true);
        }(env, done),
        boost::asio::detached);
    ASSERT_TRUE(runUntil([&] { return sleeper.pending() == 1 && server.requestCount() == 1; }));
    EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{12'000'000'000}));

    sleeper.releaseNext();  // the box ends first
    io.restart();
    io.run_for(std::chrono::milliseconds(100));  // a chance to return early, which it must not take
    EXPECT_FALSE(done->load());
    EXPECT_EQ(env.snapshots().load(), stale);

    gate->release();
    ASSERT_TRUE(runUntil([&] { return done->load(); }));
    EXPECT_EQ(env.snapshots().load().updatedAt, test::SAMPLE_NOW);
    EXPECT_EQ(env.snapshots().load().tasks.at(0).id, "t1");
}

TEST_F(TimeBoxTest, FetchesInTimeCancelTheBoxesSleep) {
    server.on("GET", "/api/tasks", Reply::json(R"([])"));
    server.on("GET", "/api/presence", Reply::json(R"({"tracking":[],"leaderboard":[]})"));
    signIn();
    WidgetSnapshot stale;
    stale.signedIn = true;
    env.snapshots().save(stale);
    run(WidgetRefresher::refreshIfStale(env, true));
    EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{12'000'000'000}));
    EXPECT_EQ(sleeper.pending(), 0u);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(env.teams().load().fetchedAt, test::SAMPLE_NOW);
}

}  // namespace
}  // namespace horavo
