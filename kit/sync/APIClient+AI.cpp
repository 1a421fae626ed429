/*
 * Fetches AI presets and analytics and keeps the AI periods on the server. A method packs its
 * arguments into an EndpointCall, awaits call with the matching entry of routes and hands on the
 * decoded reply. Nothing is stored in the client here, so a changed period has to be kept or
 * fetched again by the caller.
 */
#include <variant>

#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

awaitable<std::vector<AIPreset>> APIClient::aiPresets() {
    co_return co_await call<std::vector<AIPreset>>(routes::aiPresets);
}

awaitable<std::vector<AIPeriod>> APIClient::aiPeriods() {
    AIPeriodsResponse reply = co_await call<AIPeriodsResponse>(routes::aiPeriods);
    // The move is spelled out because a member of a local object is not moved implicitly by
    // co_return.
    co_return std::move(reply.periods);
}

awaitable<AIAnalytics> APIClient::aiAnalytics(std::string viewCurrency) {
    EndpointCall args{.query = {{"viewCurrency", std::move(viewCurrency)}}};
    co_return co_await call<AIAnalytics>(routes::aiAnalytics, std::move(args));
}

awaitable<AIPeriod> APIClient::createAIPeriod(Body body) {
    EndpointCall args{.body = std::move(body)};
    AIPeriodResponse reply = co_await call<AIPeriodResponse>(routes::createAIPeriod, std::move(args));
    co_return std::move(reply.period);
}

// The id travels apart from the body, so body needs to hold just the fields meant for the server.
awaitable<AIPeriod> APIClient::updateAIPeriod(std::string id, Body body) {
    EndpointCall args{.id = std::move(id), .body = std::move(body)};
    AIPeriodResponse reply = co_await call<AIPeriodResponse>(routes::updateAIPeriod, std::move(args));
    co_return std::move(reply.period);
}

awaitable<void> APIClient::deleteAIPeriod(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::deleteAIPeriod, std::move(args));
}

}  // namespace horavo
