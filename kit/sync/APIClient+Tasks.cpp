/*
 * Lists, creates, renames and hides tasks, and edits or deletes their recorded events. Partial
 * updates name only the fields given. The conditional list works with an entity tag that the
 * caller keeps and passes back next time.
 */
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

awaitable<std::vector<HoravoTask>> APIClient::tasks(bool hidden) {
    // False leaves the item out of the query; "hidden=false" is never sent.
    EndpointCall args{.query = {{"hidden", hidden ? std::optional<std::string>("true") : std::nullopt}}};
    co_return co_await call<std::vector<HoravoTask>>(routes::tasks, std::move(args));
}

awaitable<APIClient::ConditionalTasks> APIClient::tasksConditional(std::optional<std::string> etag) {
    // There is no local cache to bypass: every call reaches the server.
    EndpointCall args;
    // The tag is copied, not moved, because the 304 branch may need it again.
    if (etag && !etag->empty()) args.headers.emplace_back("If-None-Match", *etag);
    // The whole response is needed here, for its status and ETag header, which a decoded list
    // would not carry.
    http::Response reply = co_await callWithResponse(routes::tasksConditional, std::move(args));
    ConditionalTasks result;
    result.etag = reply.headers.get("ETag");  // any letter case
    // 304 means the caller's list still holds: tasks is left untouched, and the old tag is kept if
    // the reply has none.
    if (reply.status == 304) {
        if (!result.etag) result.etag = std::move(etag);
    } else {
        result.tasks = decode<std::vector<HoravoTask>>(reply.body);
    }
    co_return result;
}

awaitable<HoravoTask> APIClient::createTask(std::string name) {
    EndpointCall args{.body = BodyBuilder().always("name", name).build()};
    co_return co_await call<HoravoTask>(routes::createTask, std::move(args));
}

awaitable<HoravoTask> APIClient::updateTask(std::string id, std::optional<std::string> name,
                                            std::optional<bool> hidden) {
    // Presence decides, not truth: hidden set to false is sent and can unhide a task, while
    // nullopt leaves the key out.
    EndpointCall args{.id = std::move(id),
                      .body = BodyBuilder().ifPresent("name", name).ifPresent("hidden", hidden).build()};
    co_return co_await call<HoravoTask>(routes::updateTask, std::move(args));
}

awaitable<void> APIClient::hideTask(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::hideTask, std::move(args));
}

// Either end can be moved alone, and no check here compares from with to.
awaitable<void> APIClient::updateEvent(std::string id, std::optional<Date> from, std::optional<Date> to,
                                       std::optional<std::string> name) {
    EndpointCall args{.id = std::move(id),
                      .body = BodyBuilder().ifPresent("from", from).ifPresent("to", to).ifPresent("name", name).build()};
    co_await call(routes::updateEvent, std::move(args));
}

awaitable<void> APIClient::deleteEvent(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::deleteEvent, std::move(args));
}

}  // namespace horavo
