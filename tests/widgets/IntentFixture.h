#pragma once
// The widget fixture with the extension's intents registered on its
// environment, signed-in sample data and a way to run an intent to its end
// while the recording sleeper's pauses are let through.

#include "kit/model/Codec.h"
#include "platform/intents/Intent.h"
#include "tests/support/AsyncTest.h"
#include "tests/widgets/WidgetFixture.h"
#include "widgets/Intents.h"
#include "widgets/WidgetSamples.h"

namespace horavo::test {

class IntentFixture : public WidgetFixture {
protected:
    IntentFixture() { registerIntents(registry, env); }

    Date sampleNow() const { return Date::fromMs(SAMPLE_NOW); }

    // The sample snapshot of ten tasks ("1" to "10"), signed in as "me".
    WidgetSnapshot sampleSnapshot(bool running = false) const {
        return WidgetSamples::snapshot(running, sampleNow(), calc());
    }

    void saveState(std::optional<RunningTimer> running, std::optional<std::string> user = "me",
                   std::vector<TimerOp> queue = {}) {
        TimerEngineState state = TimerEngineState::empty(std::move(user), SAMPLE_NOW - 60'000);
        state.running = std::move(running);
        state.queue = std::move(queue);
        env.timerStore().save(state);
    }

    // The reply of the timer routes for a timer of `taskId` since `start`.
    static std::string timerJSON(const std::string& taskId, int64_t start) {
        return R"({"running":true,"taskId":")" + taskId + R"(","startTime":)" + std::to_string(start) + "}";
    }

    // Runs the intent to its end, letting every pause of the drain through.
    intents::IntentResult runToEnd(const std::string& name, std::vector<std::string> arguments = {}) {
        auto outcome = start(io.get_executor(), intents::runIntent(registry, name, std::move(arguments)));
        EXPECT_TRUE(runUntil([&] {
            sleeper.releaseAll();
            return outcome->done;
        }));
        outcome->rethrow();
        return *outcome->value;
    }

    // The message of the intent's failure, none when it succeeds.
    std::optional<std::string> failureOf(const std::string& name, std::vector<std::string> arguments = {}) {
        try {
            runToEnd(name, std::move(arguments));
        } catch (const intents::IntentError& error) {
            return error.localizedMessage();
        }
        return std::nullopt;
    }

    // "METHOD path" of each request from index `from` on.
    std::vector<std::string> requestLines(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = server.requests();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].path());
        return out;
    }

    std::vector<std::string> postedNames() {
        std::lock_guard guard(posts->lock);
        return posts->names;
    }

    intents::IntentRegistry registry;
};

}  // namespace horavo::test
