#pragma once
// A widget environment on in-memory stores and keychain, a manual clock in
// Europe/Prague, a recording sleeper, widget centre and poster, and the
// scripted test server as the service.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <mutex>

#include "kit/model/Codec.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/RecordingWidgetCenter.h"
#include "tests/support/TestServer.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo::test {

// 2026-12-16T14:00:00+01:00.
inline constexpr int64_t SAMPLE_NOW = 1797426000000;

struct Posts {
    std::mutex lock;
    std::vector<std::string> names;
    std::size_t count() {
        std::lock_guard guard(lock);
        return names.size();
    }
};

class WidgetFixture : public ::testing::Test {
protected:
    WidgetFixture() {
        credentials = std::make_shared<CredentialStore>(defaults, std::nullopt, keychain);
        env.executor = io.get_executor();
        env.defaults = defaults;
        env.credentials = credentials;
        env.clock = clock.clock();
        env.sleeper = sleeper.sleeper();
        env.calendar = [] { return DayCalc(*TimeZone::named("Europe/Prague")); };
        env.widgetCenter = center;
        env.post = [posts = posts](std::string_view name) {
            std::lock_guard guard(posts->lock);
            posts->names.emplace_back(name);
            return true;
        };
        env.timerChangedNotification = "app.horavo.timer-changed";
    }

    DayCalc calc() const { return env.calendar(); }

    // Signed in to the test server, or to the server text given.
    void signIn(std::optional<std::string> serverText = std::nullopt) {
        credentials->save(StoredSession{serverText.value_or(server.baseURL()), "tok", "me", "me@example.com"});
    }

    // Runs the io_context until `done` holds or ten seconds pass; replies of
    // the test server come in on it.
    template <class Done>
    bool runUntil(Done done) {
        io.restart();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            io.run_for(std::chrono::milliseconds(5));
            io.restart();
        }
        return done();
    }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        EXPECT_TRUE(runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }

    boost::asio::io_context io;
    test::TestServer server;
    std::shared_ptr<InMemoryDefaultsSuite> defaults = std::make_shared<InMemoryDefaultsSuite>();
    InMemoryKeychain keychain;
    std::shared_ptr<CredentialStore> credentials;
    ManualClock clock{SAMPLE_NOW};
    RecordingSleeper sleeper;
    std::shared_ptr<RecordingWidgetCenter> center = std::make_shared<RecordingWidgetCenter>();
    std::shared_ptr<Posts> posts = std::make_shared<Posts>();
    WidgetEnvironment env;
};

}  // namespace horavo::test
