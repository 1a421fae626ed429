// The development server's timer options: timer requests are held for the
// delay and logged as they arrive and as they are answered; others are not.
// Its gate holds the timer changes that arrive while it is closed.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScratchDirectory.h"
#include "tools/dev-server/DevServer.h"

namespace horavo::dev {
namespace {

// Drives a DevServer with timer options through a real APIClient, both on one io_context that is
// turned by the test's own thread, so the server moves on only while a helper runs the loop. Each
// call is spawned as a coroutine with a future, and the loop turns until that future is ready. The
// first test reads the log back after its calls, the second steers a FIFO gate while a switch is
// pending, and the third builds servers on gate paths that are not FIFOs. The service takes its
// time from the manual clock, while delays and limits are measured on the steady clock.
TEST(DevServerTimerLog, TimerRequestsAreHeldAndLoggedOnArrivalAndAnswer) {
    test::ScratchDirectory dir;
    const auto log = dir.path() / "timer.log";
    boost::asio::io_context io;
    test::ManualClock clock{1797426000000};
    auto service = std::make_shared<DevService>("sam@example.com", "secret pass", clock.clock());
    // Port 0 lets the system pick a free port, so the client below has to ask server.port() for
    // the real one.
    DevServer server{io, 0, service, TimerOptions{std::chrono::milliseconds(120), log, std::nullopt, {}}};
    APIClient client{*boost::urls::parse_uri("http://127.0.0.1:" + std::to_string(server.port()))};
    auto run = [&](auto work) {
        auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
        return result.get();
    };
    client.setToken(run(client.login("sam@example.com", "secret pass", "test")).token);
    run(client.tasks(false));
    // Taken before the call is even created, so the measured span covers the whole time the
    // request is held.
    const auto asked = std::chrono::steady_clock::now();
    const auto reply = run(client.timerSwitch("task-1", 1797425000000));
    // Held at least the delay: a lower bound, which no busy machine breaks.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(120));
    EXPECT_EQ(reply.taskId, "task-1");

    std::ifstream in(log);
    std::vector<JSONValue> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(*JSONValue::parse(line));
    ASSERT_EQ(lines.size(), 2u);  // the sign-in and the task list are not timer requests
    EXPECT_EQ(*lines[0]["event"]->stringValue(), "received");
    EXPECT_EQ(*lines[0]["method"]->stringValue(), "POST");
    EXPECT_EQ(*lines[0]["path"]->stringValue(), "/api/timer/switch");
    // The logged body is JSON text inside a JSON string, so it needs a second parse.
    const auto body = JSONValue::parse(*lines[0]["body"]->stringValue());
    ASSERT_TRUE(body);
    EXPECT_EQ(*(*body)["taskId"]->stringValue(), "task-1");
    EXPECT_EQ(*lines[1]["event"]->stringValue(), "answered");
    // The shared id ties the answer to its arrival.
    EXPECT_EQ(lines[1]["id"]->doubleValue(), lines[0]["id"]->doubleValue());
    EXPECT_EQ(lines[1]["status"]->doubleValue(), 200.0);
}

TEST(DevServerTimerLog, AClosedGateHoldsTimerChangesUntilItOpens) {
    test::ScratchDirectory dir;
    const auto gate = dir.path() / "gate";
    // The FIFO has to exist before the server is built, as the constructor throws on a missing
    // gate path.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    boost::asio::io_context io;
    test::ManualClock clock{1797426000000};
    auto service = std::make_shared<DevService>("sam@example.com", "secret pass", clock.clock());
    std::vector<std::string> notes;
    DevServer server{io, 0, service,
                     TimerOptions{std::chrono::milliseconds(0), dir.path() / "timer.log", gate,
                                  [&](const std::string& note) { notes.push_back(note); }}};
    APIClient client{*boost::urls::parse_uri("http://127.0.0.1:" + std::to_string(server.port()))};
    // Runs the server until `done`, for a bounded time.
    const auto runUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("not done in 60 s");
            // Waits at most a second for a handler, so the deadline is checked even when nothing
            // happens.
            io.run_one_for(std::chrono::seconds(1));
        }
    };
    auto run = [&](auto work) {
        auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    };
    // Looks at the latest note only, so each note must be awaited before the next one can follow
    // it. The pointer is captured by value because the predicate outlives this call.
    const auto said = [&](const char* note) { return [&notes, note] { return !notes.empty() && notes.back() == note; }; };
    const auto command = [&](const char* line) {
        // Opening a FIFO for writing blocks until a reader has it open. The server shares this
        // thread, so its end must already be open here.
        std::ofstream fifo(gate);
        fifo << line << std::endl;
    };
    client.setToken(run(client.login("sam@example.com", "secret pass", "test")).token);

    command("close");
    runUntil(said("gate closed"));
    // Spawned without waiting for its result: run would turn the loop until its limit and throw,
    // as the switch cannot end before the gate opens.
    auto switched = boost::asio::co_spawn(io, client.timerSwitch("task-1", 1797425000000), boost::asio::use_future);
    runUntil(said("held 1"));
    // Reads and the other routes go on meanwhile.
    EXPECT_FALSE(run(client.timer()).running);
    EXPECT_EQ(run(client.tasks(false)).size(), 9u);
    EXPECT_NE(switched.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    command("open");
    runUntil([&] { return switched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(switched.get().taskId, "task-1");
    EXPECT_TRUE(run(client.timer()).running);
    // An open gate holds nothing.
    run(client.timerStop(std::nullopt, 1797425500000, std::nullopt));
    EXPECT_FALSE(run(client.timer()).running);
    // The whole list is compared, so a second held note for the stop sent after opening would fail
    // here.
    EXPECT_EQ(notes, (std::vector<std::string>{"gate closed", "held 1", "gate open"}));
}

TEST(DevServerTimerLog, AGateThatIsNoFIFOIsRefused) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "gate";
    std::ofstream(file) << "";
    boost::asio::io_context io;
    test::ManualClock clock{1797426000000};
    auto service = std::make_shared<DevService>("sam@example.com", "secret pass", clock.clock());
    // Covers a regular file that exists and a path with nothing at it.
    for (const auto& gate : {file, dir.path() / "missing"}) {
        EXPECT_THROW(DevServer(io, 0, service, TimerOptions{std::chrono::milliseconds(0), std::nullopt, gate, {}}),
                     std::runtime_error)
            << gate;
    }
}

}  // namespace
}  // namespace horavo::dev
