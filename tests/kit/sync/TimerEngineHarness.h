#pragma once
// One timer engine on one thread for tests: a manual clock, a sleeper and a
// transport whose answers the test releases, a store that counts its saves,
// and a listener that records every event (checking that each stateChanged
// carries the state as saved).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/sync/TimerEngine.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ReleasedTransport.h"

namespace horavo::test {

class CountingStore final : public TimerStateStore {
public:
    explicit CountingStore(std::optional<TimerEngineState> value) : inner_(std::move(value)) {}
    std::optional<TimerEngineState> load() const override { return inner_.load(); }
    void save(const TimerEngineState& state) override {
        ++saves;
        inner_.save(state);
    }
    int saves = 0;

private:
    InMemoryTimerStore inner_;
};

// "stateChanged", "error:<text>", "opSucceeded:<id>", "unauthorized" or
// "couldNotSend:<reason>".
inline std::string describe(const TimerEngineEvent& event) {
    if (event.asStateChanged()) return "stateChanged";
    if (const auto* e = event.asError()) return "error:" + e->message;
    if (const auto* s = event.asOpSucceeded()) return "opSucceeded:" + s->op.id();
    if (const auto* c = event.asCouldNotSend()) return "couldNotSend:" + c->reason;
    return "unauthorized";
}

// Runs a drain of `engine` to its end, answering each send as a working
// server would (a switch runs its task from its instant, a stop answers
// nothing) and releasing every pause.
inline void drainAnswering(boost::asio::io_context& context, const std::shared_ptr<TimerEngine>& engine,
                           ReleasedTransport& server, RecordingSleeper& sleeper) {
    auto drain = test::start(context.get_executor(), engine->drain(3));
    test::settle(context);
    while (!drain->done) {
        if (server.pending()) {
            // "timerSwitch(t2,1005)": the server then runs t2 from 1005.
            const std::string call = server.calls().back();
            const auto open = call.find('('), comma = call.find(',');
            if (call.rfind("timerSwitch", 0) == 0) {
                server.reply(ServerTimerState{true, call.substr(open + 1, comma - open - 1),
                                              std::stoll(call.substr(comma + 1))});
            } else {
                server.replyNothing();
            }
        }
        sleeper.releaseAll();
        test::settle(context);
    }
}

struct EngineHarness {
    // Automatic syncing is off unless asked for, so that only the test's own
    // calls reach the transport.
    explicit EngineHarness(std::optional<TimerEngineState> stored = std::nullopt, bool autoSync = false)
        : store(std::make_shared<CountingStore>(std::move(stored))) {
        engine = TimerEngine::create(context.get_executor(), transport, store, clock.clock(), sleeper.sleeper());
        runNow(context, engine->setAutoSync(autoSync));
        runNow(context, engine->setListener([this](const TimerEngineEvent& event) {
            EXPECT_TRUE(engine->inIsolation());
            events.push_back(event);
            if (const auto* changed = event.asStateChanged()) {
                EXPECT_EQ(store->load(), changed->state);
            }
        }));
    }

    template <class T>
    auto run(boost::asio::awaitable<T> work) {
        return runNow(context, std::move(work));
    }
    // Starts an operation that will wait for the transport or the sleeper.
    template <class T>
    auto begin(boost::asio::awaitable<T> work) {
        auto outcome = test::start(context.get_executor(), std::move(work));
        settle();
        return outcome;
    }
    void settle() { test::settle(context); }
    TimerEngineState state() { return run(engine->state()); }
    bool syncing() { return run(engine->isSyncing()); }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(describe(e));
        return names;
    }
    void clearRecords() {
        events.clear();
        store->saves = 0;
    }

    boost::asio::io_context context;
    ManualClock clock{1000};
    RecordingSleeper sleeper;
    std::shared_ptr<ReleasedTransport> transport = std::make_shared<ReleasedTransport>();
    std::shared_ptr<CountingStore> store;
    std::shared_ptr<TimerEngine> engine;
    std::vector<TimerEngineEvent> events;
};

}  // namespace horavo::test
