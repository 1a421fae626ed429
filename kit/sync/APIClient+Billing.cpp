/*
 * Enrolls tasks for billing, lists their billed sessions and records payments. Rates, amounts and
 * notes travel in a JSON body, the session filters in the query, and the id of an existing record
 * in EndpointCall's id field. Replies come back decoded into model types, and the session list is
 * taken out of its envelope. Changes are not merged into earlier results, so a caller holding rows
 * or a summary has to fetch them again.
 */
#include "kit/model/ISODate.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"

namespace horavo {

using boost::asio::awaitable;

awaitable<std::vector<BillingTaskRow>> APIClient::billingTasks() {
    co_return co_await call<std::vector<BillingTaskRow>>(routes::billingTasks);
}

// roundingMins is fixed at 0 and is not open to callers.
awaitable<BillingTaskRow> APIClient::enrollBilling(std::string taskId, double hourlyRate, std::string currency) {
    EndpointCall args{.body = BodyBuilder()
                                  .always("taskId", taskId)
                                  .always("hourlyRate", hourlyRate)
                                  .always("currency", currency)
                                  .always("roundingMins", 0)
                                  .build()};
    co_return co_await call<BillingTaskRow>(routes::enrollBilling, std::move(args));
}

// An absent argument is left out of the body rather than sent as null, so a new rate can go out
// without naming the currency.
awaitable<BillingTaskRow> APIClient::updateBilling(std::string id, std::optional<double> hourlyRate,
                                                   std::optional<std::string> currency) {
    EndpointCall args{.id = std::move(id),
                      .body = BodyBuilder().ifPresent("hourlyRate", hourlyRate).ifPresent("currency", currency).build()};
    co_return co_await call<BillingTaskRow>(routes::updateBilling, std::move(args));
}

awaitable<void> APIClient::removeBilling(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::removeBilling, std::move(args));
}

awaitable<std::vector<BillingSessionRow>> APIClient::billingSessions(std::optional<Date> from, std::optional<Date> to,
                                                                    BillingMath::Status status,
                                                                    std::optional<std::string> taskGroupId,
                                                                    std::optional<std::string> taskId) {
    // Keeps a missing date as nullopt instead of turning it into empty text, because url() drops a
    // query item without a value but would send an empty one as "from=".
    auto iso = [](const std::optional<Date>& date) -> std::optional<std::string> {
        if (!date) return std::nullopt;
        return ISODate::string(*date);
    };
    // The order here does not matter: Query is a map sorted by name, so "from" precedes "status"
    // and "to" comes last. Status is the one filter that is always sent.
    EndpointCall args{.query = {{"from", iso(from)},
                                {"to", iso(to)},
                                {"status", std::string(rawValue(status))},
                                {"taskGroupId", std::move(taskGroupId)},
                                {"taskId", std::move(taskId)}}};
    BillingSessionsResponse reply = co_await call<BillingSessionsResponse>(routes::billingSessions, std::move(args));
    co_return std::move(reply.sessions);
}

awaitable<BillingSummary> APIClient::billingSummary() {
    co_return co_await call<BillingSummary>(routes::billingSummary);
}

awaitable<std::vector<PaymentRecord>> APIClient::payments() {
    co_return co_await call<std::vector<PaymentRecord>>(routes::payments);
}

awaitable<void> APIClient::markPaid(std::vector<std::string> eventIds, Date paidAt, std::optional<std::string> note,
                                    std::map<std::string, double> lineAmounts) {
    // paidAt stays a Date here and becomes ISO text when the body is written. A note that is
    // missing or empty adds no key, while lineAmounts becomes a JSON object under its own string
    // keys.
    EndpointCall args{.body = BodyBuilder()
                                  .always("eventIds", eventIds)
                                  .always("paidAt", paidAt)
                                  .always("lineAmounts", lineAmounts)
                                  .ifNotEmpty("note", note)
                                  .build()};
    co_await call(routes::markPaid, std::move(args));
}

awaitable<void> APIClient::reopenPayment(std::string id) {
    EndpointCall args{.id = std::move(id)};
    co_await call(routes::reopenPayment, std::move(args));
}

}  // namespace horavo
