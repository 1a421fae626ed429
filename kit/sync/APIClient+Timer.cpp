/*
 * Drives the server's timer and records finished events. Instants given as int64_t are turned into
 * ISO text before they enter a body, whereas Date values may go in as they are. Switching,
 * adjusting and reading yield the server's timer state; stopping yields nothing, so a caller
 * wanting the state afterwards awaits timer().
 */
#include "kit/model/ISODate.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

awaitable<ServerTimerState> APIClient::timerSwitch(std::string taskId, int64_t at) {
    // Without ISODate::string the integer would be written as a JSON number, not as a date.
    EndpointCall args{.body = BodyBuilder().always("taskId", taskId).always("at", ISODate::string(at)).build()};
    co_return co_await call<ServerTimerState>(routes::timerSwitch, std::move(args));
}

awaitable<void> APIClient::timerStop(std::optional<std::string> taskId, std::optional<int64_t> endTime,
                                     std::optional<int64_t> startTime) {
    BodyBuilder body;
    body.ifPresent("taskId", taskId);
    // ifPresent would pass the raw integer on, so each time is tested and converted by hand.
    if (endTime) body.always("endTime", ISODate::string(*endTime));
    if (startTime) body.always("startTime", ISODate::string(*startTime));
    EndpointCall args{.body = std::move(body).build()};
    co_await call(routes::timerStop, std::move(args));
}

awaitable<ServerTimerState> APIClient::timerAdjust(std::string taskId, int64_t newStart) {
    EndpointCall args{
        .body = BodyBuilder().always("taskId", taskId).always("newStart", ISODate::string(newStart)).build()};
    co_return co_await call<ServerTimerState>(routes::timerAdjust, std::move(args));
}

awaitable<ServerTimerState> APIClient::timer() { co_return co_await call<ServerTimerState>(routes::timer); }

awaitable<bool> APIClient::createEvent(std::string taskId, Date from, Date to, std::string name, bool manual) {
    // The dates become ISO text through jsonSafe.
    BodyBuilder body;
    body.always("taskId", taskId).always("from", from).always("to", to).always("name", name);
    // The source key appears for manual entries only; otherwise it is absent.
    if (manual) body.always("source", "manual");
    EndpointCall args{.body = std::move(body).build()};
    http::Response reply = co_await callWithResponse(routes::createEvent, std::move(args));
    co_return eventCreated(reply.body);
}

// Only a JSON reply whose "skipped" is the boolean true counts as not created. {"skipped":true}
// gives false; {"skipped":false}, a missing key or a body that does not parse gives true.
bool APIClient::eventCreated(std::string_view body) {
    const std::optional<JSONValue> reply = JSONValue::parse(body);
    if (!reply) return true;
    // Points into reply, which therefore has to outlive it.
    const JSONValue* skipped = (*reply)["skipped"];
    const std::optional<bool> flag = skipped ? skipped->boolValue() : std::nullopt;
    return !flag.value_or(false);
}

awaitable<std::vector<TimeEvent>> APIClient::events(std::optional<std::string> taskId) {
    // Without a task id the item drops out of the query, leaving the request unfiltered.
    EndpointCall args{.query = {{"taskId", std::move(taskId)}}};
    co_return co_await call<std::vector<TimeEvent>>(routes::events, std::move(args));
}

awaitable<ServerTimerState> APIClient::legacyTimerStart(std::string taskId, int64_t startTime) {
    EndpointCall args{
        .body = BodyBuilder().always("taskId", taskId).always("startTime", ISODate::string(startTime)).build()};
    co_return co_await call<ServerTimerState>(routes::legacyTimerStart, std::move(args));
}

awaitable<void> APIClient::legacyTimerDelete(std::optional<std::string> taskId) {
    // The task id goes in the query here, not in a body as for timerStop.
    EndpointCall args{.query = {{"taskId", std::move(taskId)}}};
    co_await call(routes::legacyTimerDelete, std::move(args));
}

}  // namespace horavo
