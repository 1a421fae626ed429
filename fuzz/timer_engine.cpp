// The timer engine driven by a script from the input: commands, clock values
// up to the 64-bit limits, writes of any bytes or of another state into the
// shared store (as another process would), socket pushes, adopted server
// timers, and server answers of every kind (timers, events, each kind of
// APIError from any status and body, failures that are not APIErrors) and
// sleeps that end or fail. Properties: every state the engine reports is
// the state it has just saved (or, after a reload, the one it loaded), its
// state between steps is the last it saved or reported, and each sleep it
// asks for is within the backoff bounds.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kit/model/APIError.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ReleasedTransport.h"

using namespace horavo;

namespace {

// The engine's store over a shared suite. `held` is what the engine holds as
// far as its saves and reports tell: what it last saved, or the stored state
// it last reported having taken.
class WatchedStore final : public TimerStateStore {
public:
    explicit WatchedStore(std::shared_ptr<DefaultsSuite> suite) : inner_(std::move(suite), TIMER_ENGINE_STATE_KEY) {}
    std::optional<TimerEngineState> load() const override {
        auto state = inner_.load();
        lastLoaded = state;
        return state;
    }
    void save(const TimerEngineState& state) override {
        inner_.save(state);
        held = state;
    }

    TimerEngineState held;
    mutable std::optional<TimerEngineState> lastLoaded;

private:
    DefaultsTimerStore inner_;
};

int64_t clockValue(fuzz::FuzzInput& input) {
    switch (input.pick(4)) {
        case 0: return std::numeric_limits<int64_t>::max() - input.byte();
        case 1: return std::numeric_limits<int64_t>::min() + input.byte();
        case 2: return input.integer<int64_t>();
        default: return 1700000000000 + input.integer<int32_t>();
    }
}

std::string taskId(fuzz::FuzzInput& input) {
    static const char* const ids[] = {"t1", "t2", "", "\xff"};
    return input.flag() ? ids[input.pick(4)] : input.text(8);
}

ServerTimerState serverTimer(fuzz::FuzzInput& input) {
    ServerTimerState timer;
    timer.running = input.flag();
    if (input.flag()) timer.taskId = taskId(input);
    if (input.flag()) timer.startTime = clockValue(input);
    return timer;
}

std::exception_ptr failure(fuzz::FuzzInput& input) {
    switch (input.pick(4)) {
        case 0: return std::make_exception_ptr(APIError::network("offline"));
        case 1: {
            static const int statuses[] = {401, 404, 408, 409, 429, 500, 503, 400};
            const int status = input.flag() ? statuses[input.pick(8)] : input.integer<int16_t>();
            const std::string body = input.text(48);
            return std::make_exception_ptr(APIError::classify(status, body));
        }
        case 2: return std::make_exception_ptr(APIError(APIError::Kind::decoding, 200, "bad reply"));
        default: return std::make_exception_ptr(std::runtime_error("not an API error"));
    }
}

TimerEngine::SocketTimerEvent socketEvent(fuzz::FuzzInput& input) {
    std::string id = taskId(input);
    switch (input.pick(4)) {
        case 0: return TimerEngine::SocketTimerEvent::started(std::move(id), clockValue(input));
        case 1: return TimerEngine::SocketTimerEvent::stopped(std::move(id));
        case 2: return TimerEngine::SocketTimerEvent::startUpdated(std::move(id), clockValue(input));
        default: return TimerEngine::SocketTimerEvent::state(std::move(id), clockValue(input));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    boost::asio::io_context context;
    test::ManualClock clock(clockValue(input));
    test::RecordingSleeper sleeper;
    auto transport = std::make_shared<test::ReleasedTransport>();
    auto suite = std::make_shared<InMemoryDefaultsSuite>();
    if (input.flag()) suite->setData(TIMER_ENGINE_STATE_KEY, input.text(128));
    auto store = std::make_shared<WatchedStore>(suite);
    auto engine = TimerEngine::create(context.get_executor(), transport, store, clock.clock(), sleeper.sleeper());
    // What the engine holds before it saves anything.
    store->held = store->lastLoaded.value_or(TimerEngineState::empty(std::nullopt, 0));

    auto run = [&](boost::asio::awaitable<void> work) {
        (void)test::start(context.get_executor(), std::move(work));
        test::settle(context);
    };
    run(engine->setListener([&](const TimerEngineEvent& event) {
        if (const auto* changed = event.asStateChanged()) {
            // A commit reports what it saved; a reload what it loaded.
            HORAVO_FUZZ_CHECK(changed->state == store->held || changed->state == store->lastLoaded);
            store->held = changed->state;
        }
    }));
    run(engine->setAutoSync(input.flag()));

    for (int step = 0; step < 128 && !input.empty(); ++step) {
        switch (input.pick(20)) {
            case 0: run(engine->start(taskId(input))); break;
            case 1: run(engine->stop()); break;
            case 2: {
                const int64_t at = clockValue(input);
                std::optional<int64_t> from;
                if (input.flag()) from = clockValue(input);
                run(engine->stop(at, from));
                break;
            }
            case 3: run(engine->adjustStart(clockValue(input))); break;
            case 4: {
                std::optional<std::string> user;
                if (input.flag()) user = taskId(input);
                run(engine->bind(std::move(user)));
                break;
            }
            case 5: run(engine->reset()); break;
            case 6: run(engine->reloadFromStore()); break;
            case 7: run(engine->refreshTruth()); break;
            case 8: run(engine->handleSocket(socketEvent(input))); break;
            case 9: run(engine->adopt(serverTimer(input))); break;
            case 10: run(engine->kick()); break;
            case 11: run(engine->drain(input.pick(4))); break;
            case 12: run(engine->setAutoSync(input.flag())); break;
            case 13: clock.set(clockValue(input)); break;
            case 14: {
                // Another process writes: any bytes, or a state of its own.
                if (input.flag()) {
                    suite->setData(TIMER_ENGINE_STATE_KEY, input.text(128));
                } else {
                    TimerEngineState other = TimerEngineState::empty(std::nullopt, clockValue(input));
                    if (input.flag()) other.running = RunningTimer{taskId(input), clockValue(input), input.flag()};
                    if (input.flag()) other.queue.push_back(TimerOp::switchTo("op-x", taskId(input), clockValue(input)));
                    DefaultsTimerStore(suite, TIMER_ENGINE_STATE_KEY).save(other);
                }
                break;
            }
            case 15: transport->reply(serverTimer(input)); break;
            case 16: transport->fail(failure(input)); break;
            case 17:
                if (input.flag()) {
                    transport->replyNothing();
                } else {
                    TimeEvent event;
                    event.from = Date::fromMs(clockValue(input));
                    event.to = Date::fromMs(clockValue(input));
                    transport->replyEvents({event});
                }
                break;
            case 18: transport->replyCreated(input.flag()); break;
            case 19:
                if (input.flag())
                    sleeper.releaseNext();
                else
                    sleeper.failNext();
                break;
        }
        test::settle(context);
        auto state = test::start(context.get_executor(), engine->state());
        test::settle(context);
        if (state->done && state->value) HORAVO_FUZZ_CHECK(*state->value == store->held);
    }
    for (const uint64_t nanoseconds : sleeper.requested())
        HORAVO_FUZZ_CHECK(nanoseconds <= static_cast<uint64_t>(TimerEngine::backoffMax * 1e9));

    // Wind down: no new loop, and every wait released, so that nothing is left suspended.
    run(engine->setAutoSync(false));
    run(engine->reset());
    for (int i = 0; i < 1000 && (transport->pending() > 0 || sleeper.pending() > 0); ++i) {
        transport->fail(std::make_exception_ptr(APIError::network("offline")));
        sleeper.failNext();
        test::settle(context);
    }
    HORAVO_FUZZ_CHECK(transport->pending() == 0 && sleeper.pending() == 0);
    return 0;
}
