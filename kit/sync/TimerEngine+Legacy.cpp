// The emulation of the switch and stop routes on older servers, which only
// read, start and delete their timer: the engine records the stopped span as
// a time entry itself. Once found, the server is not probed again; the flag
// travels with the saved state to every process sharing it.

#include "kit/model/APIError.h"
#include "kit/model/Saturating.h"
#include "kit/model/Time.h"
#include "kit/sync/TimerEngine.h"

namespace horavo {

namespace asio = boost::asio;

namespace {

constexpr int64_t LEGACY_MIN_SPAN_MS = MIN_EVENT_MS;  // shorter spans are not recorded
constexpr int64_t LEGACY_MATCH_TOLERANCE_MS = 2000;   // an existing entry this close is ours
constexpr const char* LEGACY_ENTRY_NAME = "Time entry";
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_CONFLICT = 409;

bool within(int64_t a, int64_t b, int64_t tolerance) {
    const int64_t distance = saturatingSub(a, b);
    return distance >= -tolerance && distance <= tolerance;
}

}  // namespace

bool TimerEngine::isMissingTimerRoute(const APIError& error) {
    if (error.status != HTTP_NOT_FOUND) return false;
    if (!error.bodyIsJSON || !error.json || !error.json->objectValue()) return true;
    const JSONValue* member = (*error.json)["error"];
    if (!member) return true;
    const std::string* text = member->stringValue();
    return text == nullptr || *text != "Task not found";
}

void TimerEngine::enterLegacyMode() {
    // A finding about the server, which holds whatever else changed.
    const Edit mark = [](TimerEngineState& state) {
        if (state.legacyServer) return false;
        state.legacyServer = true;
        return true;
    };
    change(mark);
}

asio::awaitable<void> TimerEngine::legacySave(std::string taskId, int64_t from, int64_t to) {
    if (saturatingSub(to, from) < LEGACY_MIN_SPAN_MS) co_return;
    std::optional<APIError> conflict;
    try {
        const Date start = Date::fromMs(from);
        const Date end = Date::fromMs(to);
        const std::string name = LEGACY_ENTRY_NAME;
        co_await transport_->createEvent(taskId, start, end, name, false);
        co_return;
    } catch (const APIError& error) {
        if (error.status != HTTP_CONFLICT) throw;
        conflict = error;
    }
    // A conflict is settled when the server already holds this span, as after
    // a repeated stop whose first delete failed.
    const std::optional<std::string> task = taskId;
    const std::vector<TimeEvent> existing = co_await transport_->events(task);
    for (const auto& entry : existing) {
        if (within(entry.fromMs(), from, LEGACY_MATCH_TOLERANCE_MS) && within(entry.toMs(), to, LEGACY_MATCH_TOLERANCE_MS)) {
            co_return;
        }
    }
    throw *conflict;
}

asio::awaitable<ServerTimerState> TimerEngine::legacySwitch(std::string taskId, int64_t at) {
    const ServerTimerState current = co_await transport_->timer();
    if (current.running && current.taskId) {
        // The same task keeps the server's start.
        if (*current.taskId == taskId) co_return current;
        if (current.startTime) {
            const std::optional<std::string> other = current.taskId;
            if (*current.startTime < at) co_await legacySave(*other, *current.startTime, at);
            try {
                co_await transport_->legacyTimerDelete(other);
            } catch (...) {
                // Starting the new timer replaces the old one anyway.
            }
        }
    }
    co_return co_await transport_->legacyTimerStart(taskId, at);
}

asio::awaitable<void> TimerEngine::legacyStop(std::string taskId, int64_t end, std::optional<int64_t> startOverride) {
    const ServerTimerState current = co_await transport_->timer();
    // Another task's timer, or none: this one is already stopped.
    if (!current.running || current.taskId != taskId || !current.startTime) co_return;
    const int64_t start = startOverride.value_or(*current.startTime);
    if (start < end) co_await legacySave(taskId, start, end);
    try {
        const std::optional<std::string> task = taskId;
        co_await transport_->legacyTimerDelete(task);
    } catch (const APIError& error) {
        // A rejected delete is let go; any other failure keeps the stop
        // queued, and its span, sent again, is settled by the conflict rule.
        if (error.kind != APIError::Kind::client) throw;
    }
}

}  // namespace horavo
