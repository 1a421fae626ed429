#pragma once
// The extension's seven intents. Three are offered to the system's shortcuts
// (start a task, stop the timer, ask what runs); four serve the widgets'
// buttons and are hidden from discovery. Each is a value holding only its
// parameters: `descriptor()` describes it, `arguments()` gives the
// "name=value" texts runIntent takes for it, and `perform` runs it on an
// environment (await it while the value lives; the registry's performs keep
// the value in the run). `registerIntents` puts all of them, with the task
// entity type, into a registry.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/intents/Intent.h"
#include "widgets/TaskEntity.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo {

// Starts the chosen task; "Started <name>." (also when it already ran).
struct StartTaskIntent {
    TaskEntity task;

    static constexpr std::string_view typeName = "StartTaskIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const;
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const StartTaskIntent&, const StartTaskIntent&) = default;
};

// Stops the timer; "Stopped." when one ran, else "No timer is running.".
struct StopTimerIntent {
    static constexpr std::string_view typeName = "StopTimerIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const { return {}; }
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const StopTimerIntent&, const StopTimerIntent&) = default;
};

// What runs, from the stored snapshot and timer state; needs no session and
// changes nothing. The value is the task's name ("" when nothing runs).
struct CurrentTimerIntent {
    static constexpr std::string_view typeName = "CurrentTimerIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const { return {}; }
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const CurrentTimerIntent&, const CurrentTimerIntent&) = default;
};

// A task row's button: stops the task when it runs, else starts it.
struct WidgetStartIntent {
    std::string taskId;

    WidgetStartIntent() = default;
    explicit WidgetStartIntent(std::string taskId) : taskId(std::move(taskId)) {}

    static constexpr std::string_view typeName = "WidgetStartIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const;
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const WidgetStartIntent&, const WidgetStartIntent&) = default;
};

// The stop button.
struct WidgetStopIntent {
    static constexpr std::string_view typeName = "WidgetStopIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const { return {}; }
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const WidgetStopIntent&, const WidgetStopIntent&) = default;
};

// The task list's pager: moves the stored page by `delta` and reloads the
// timer widget only; needs no session.
struct WidgetPageIntent {
    std::int64_t delta = 0;

    WidgetPageIntent() = default;
    explicit WidgetPageIntent(std::int64_t delta) : delta(delta) {}

    static constexpr std::string_view typeName = "WidgetPageIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const;
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const WidgetPageIntent&, const WidgetPageIntent&) = default;
};

// Sets the timer running (on the snapshot's first task row) or not. With
// no task row, setting it running does nothing and needs no session.
struct ToggleTimerIntent {
    bool value = false;

    static constexpr std::string_view typeName = "ToggleTimerIntent";
    static const intents::IntentDescriptor& descriptor();
    std::vector<std::string> arguments() const;
    boost::asio::awaitable<intents::IntentResult> perform(WidgetEnvironment env) const;
    friend bool operator==(const ToggleTimerIntent&, const ToggleTimerIntent&) = default;
};

// The seven descriptors in the order above.
std::vector<intents::IntentDescriptor> intentDescriptors();

// Adds the task entity type (named TaskEntity::typeName) and the seven
// intents, each performing on `env`.
void registerIntents(intents::IntentRegistry& registry, const WidgetEnvironment& env);

}  // namespace horavo
