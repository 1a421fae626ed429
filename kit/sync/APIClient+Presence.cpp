/*
 * Asks for presence and race data and maintains task groups. The two time-based requests carry the
 * client's time zone beside their day or range in the query, while creating and updating a group
 * share groupBody, so both send the same fields.
 */
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

awaitable<PresenceResponse> APIClient::presence(std::string day, LeaderboardRange range) {
    // Values go in unescaped, as url() escapes them: "Europe/Paris" is sent as "Europe%2FParis",
    // and escaping it here would do so twice.
    EndpointCall args{.query = {{"timezone", timezone}, {"day", std::move(day)}, {"range", std::string(rawValue(range))}}};
    co_return co_await call<PresenceResponse>(routes::presence, std::move(args));
}

awaitable<RaceResponse> APIClient::race(std::string from, std::string to) {
    EndpointCall args{.query = {{"timezone", timezone}, {"from", std::move(from)}, {"to", std::move(to)}}};
    co_return co_await call<RaceResponse>(routes::race, std::move(args));
}

awaitable<std::vector<TaskGroup>> APIClient::groups() {
    co_return co_await call<std::vector<TaskGroup>>(routes::groups);
}

namespace {
// A missing color is written as null, not left out, so the key is in every group body.
AnyValue::Map groupBody(const std::string& name, const std::vector<std::string>& taskIds,
                        const std::optional<std::string>& color) {
    return BodyBuilder().always("name", name).always("taskIds", taskIds).orNull("color", color).build();
}
}  // namespace

awaitable<TaskGroup> APIClient::createGroup(std::string name, std::vector<std::string> taskIds,
                                            std::optional<std::string> color) {
    EndpointCall args{.body = groupBody(name, taskIds, color)};
    co_return co_await call<TaskGroup>(routes::createGroup, std::move(args));
}

// Sends name, task ids and color together; a caller changing one must still supply the other two.
awaitable<TaskGroup> APIClient::updateGroup(std::string id, std::string name, std::vector<std::string> taskIds,
                                            std::optional<std::string> color) {
    EndpointCall args{.id = std::move(id), .body = groupBody(name, taskIds, color)};
    co_return co_await call<TaskGroup>(routes::updateGroup, std::move(args));
}

awaitable<void> APIClient::deleteGroup(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::deleteGroup, std::move(args));
}

}  // namespace horavo
