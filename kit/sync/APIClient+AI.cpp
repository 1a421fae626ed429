#include <variant>

#include "kit/model/JSONError.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

namespace {

// The request core would send a JSONValue it cannot encode as a silent null;
// a caller's period data must not turn into nulls on the server, so such a
// body fails here, before anything is sent. Throws EncodingError.
void requireEncodable(const AnyValue& value, std::size_t depth) {
    if (depth > MAX_JSON_DEPTH) throw EncodingError("Request body nests too deeply");
    if (const auto* json = std::get_if<JSONValue>(&value.value)) {
        (void)JSONEncoder{}.encode(*json);
    } else if (const auto* list = std::get_if<AnyValue::List>(&value.value)) {
        for (const AnyValue& element : *list) requireEncodable(element, depth + 1);
    } else if (const auto* map = std::get_if<AnyValue::Map>(&value.value)) {
        for (const auto& [key, member] : *map) requireEncodable(member, depth + 1);
    }
}

void requireEncodable(const APIClient::Body& body) {
    for (const auto& [key, member] : body) requireEncodable(member, 1);
}

}  // namespace

awaitable<std::vector<AIPreset>> APIClient::aiPresets() {
    co_return co_await call<std::vector<AIPreset>>(routes::aiPresets);
}

awaitable<std::vector<AIPeriod>> APIClient::aiPeriods() {
    AIPeriodsResponse reply = co_await call<AIPeriodsResponse>(routes::aiPeriods);
    co_return std::move(reply.periods);
}

awaitable<AIAnalytics> APIClient::aiAnalytics(std::string viewCurrency) {
    EndpointCall args{.query = {{"viewCurrency", std::move(viewCurrency)}}};
    co_return co_await call<AIAnalytics>(routes::aiAnalytics, std::move(args));
}

awaitable<AIPeriod> APIClient::createAIPeriod(Body body) {
    requireEncodable(body);
    EndpointCall args{.body = std::move(body)};
    AIPeriodResponse reply = co_await call<AIPeriodResponse>(routes::createAIPeriod, std::move(args));
    co_return std::move(reply.period);
}

awaitable<AIPeriod> APIClient::updateAIPeriod(std::string id, Body body) {
    requireEncodable(body);
    EndpointCall args{.id = std::move(id), .body = std::move(body)};
    AIPeriodResponse reply = co_await call<AIPeriodResponse>(routes::updateAIPeriod, std::move(args));
    co_return std::move(reply.period);
}

awaitable<void> APIClient::deleteAIPeriod(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::deleteAIPeriod, std::move(args));
}

}  // namespace horavo
