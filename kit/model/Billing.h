#pragma once
// The server's billing answers: enrolments of tasks at an hourly rate, billed
// time entries with their figures, totals per currency and recorded payments.
// Amounts are kept as sent (doubles in the record's currency); no field has a
// default, so a missing required key fails the whole reply.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/TaskGroup.h"
#include "kit/model/Time.h"

namespace horavo {

// The enrolment of one task in billing; identified by `id`.
struct BillingTaskRow {
    // The enrolled task as the enrolment carries it.
    struct TaskInfo {
        std::string id;
        std::string name;
        std::optional<bool> hidden = std::nullopt;  // missing stays absent, not false
        std::optional<TaskGroupRef> taskGroup = std::nullopt;

        friend bool operator==(const TaskInfo&, const TaskInfo&) = default;

        static constexpr auto fields = std::tuple{
            field("id", &TaskInfo::id),
            field("name", &TaskInfo::name),
            optional("hidden", &TaskInfo::hidden),
            optional("taskGroup", &TaskInfo::taskGroup),
        };
    };

    std::string id;
    std::string taskId;
    double hourlyRate = 0;
    std::string currency;
    std::optional<int64_t> roundingMins = std::nullopt;
    std::optional<TaskInfo> task = std::nullopt;

    friend bool operator==(const BillingTaskRow&, const BillingTaskRow&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &BillingTaskRow::id),
        field("taskId", &BillingTaskRow::taskId),
        field("hourlyRate", &BillingTaskRow::hourlyRate),
        field("currency", &BillingTaskRow::currency),
        optional("roundingMins", &BillingTaskRow::roundingMins),
        optional("task", &BillingTaskRow::task),
    };
};

// One billed time entry of an enrolled task; identified by `id`. The group
// keys are the server's and are only ever compared, never parsed.
struct BillingSessionRow {
    std::string id;
    Date from;
    Date to;
    std::optional<std::string> name = std::nullopt;
    std::string taskId;
    std::string taskName;
    std::optional<TaskGroupRef> taskGroup = std::nullopt;
    double hourlyRate = 0;
    std::string currency;
    std::optional<int64_t> rawDurationMinutes = std::nullopt;
    int64_t durationMinutes = 0;  // billed minutes
    double earnings = 0;
    bool isPaid = false;
    std::optional<std::string> paymentRecordId = std::nullopt;
    std::optional<Date> paymentPaidAt = std::nullopt;
    std::string groupDay;
    std::string groupWeek;
    std::string groupMonth;

    // The group's colour when there is a group, else the preset of the task's
    // id, so every row of an ungrouped task shows the task's own colour.
    std::string accentHex() const;

    friend bool operator==(const BillingSessionRow&, const BillingSessionRow&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &BillingSessionRow::id),
        field("from", &BillingSessionRow::from),
        field("to", &BillingSessionRow::to),
        optional("name", &BillingSessionRow::name),
        field("taskId", &BillingSessionRow::taskId),
        field("taskName", &BillingSessionRow::taskName),
        optional("taskGroup", &BillingSessionRow::taskGroup),
        field("hourlyRate", &BillingSessionRow::hourlyRate),
        field("currency", &BillingSessionRow::currency),
        optional("rawDurationMinutes", &BillingSessionRow::rawDurationMinutes),
        field("durationMinutes", &BillingSessionRow::durationMinutes),
        field("earnings", &BillingSessionRow::earnings),
        field("isPaid", &BillingSessionRow::isPaid),
        optional("paymentRecordId", &BillingSessionRow::paymentRecordId),
        optional("paymentPaidAt", &BillingSessionRow::paymentPaidAt),
        field("groupDay", &BillingSessionRow::groupDay),
        field("groupWeek", &BillingSessionRow::groupWeek),
        field("groupMonth", &BillingSessionRow::groupMonth),
    };
};

// The answer of the billed-entry listing.
struct BillingSessionsResponse {
    std::vector<BillingSessionRow> sessions;  // in the server's order

    static constexpr auto fields = std::tuple{
        field("sessions", &BillingSessionsResponse::sessions),
    };
};

// The billing totals of one currency.
struct BillingCurrencySummary {
    double unpaidTotal = 0;
    double thisWeekTotal = 0;
    double thisMonthTotal = 0;
    double allTimeTotal = 0;
    double allTimePaidTotal = 0;

    friend bool operator==(const BillingCurrencySummary&, const BillingCurrencySummary&) = default;

    static constexpr auto fields = std::tuple{
        field("unpaidTotal", &BillingCurrencySummary::unpaidTotal),
        field("thisWeekTotal", &BillingCurrencySummary::thisWeekTotal),
        field("thisMonthTotal", &BillingCurrencySummary::thisMonthTotal),
        field("allTimeTotal", &BillingCurrencySummary::allTimeTotal),
        field("allTimePaidTotal", &BillingCurrencySummary::allTimePaidTotal),
    };
};

// The answer of the totals endpoint: one summary per currency code.
struct BillingSummary {
    std::map<std::string, BillingCurrencySummary> byCurrency;

    friend bool operator==(const BillingSummary&, const BillingSummary&) = default;

    static constexpr auto fields = std::tuple{
        field("byCurrency", &BillingSummary::byCurrency),
    };
};

// One recorded payment; identified by `id`. Absent `sessions` (not sent) and
// an empty list are different values.
struct PaymentRecord {
    std::string id;
    Date paidAt;
    std::optional<std::string> note = std::nullopt;
    double totalAmount = 0;
    int64_t totalMinutes = 0;
    std::string currency;
    std::optional<Date> createdAt = std::nullopt;
    std::optional<std::vector<BillingSessionRow>> sessions = std::nullopt;
    std::optional<int64_t> eventCount = std::nullopt;

    friend bool operator==(const PaymentRecord&, const PaymentRecord&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &PaymentRecord::id),
        field("paidAt", &PaymentRecord::paidAt),
        optional("note", &PaymentRecord::note),
        field("totalAmount", &PaymentRecord::totalAmount),
        field("totalMinutes", &PaymentRecord::totalMinutes),
        field("currency", &PaymentRecord::currency),
        optional("createdAt", &PaymentRecord::createdAt),
        optional("sessions", &PaymentRecord::sessions),
        optional("eventCount", &PaymentRecord::eventCount),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::BillingTaskRow> : horavo::Hasher {};
template <>
struct std::hash<horavo::BillingTaskRow::TaskInfo> : horavo::Hasher {};
template <>
struct std::hash<horavo::BillingSessionRow> : horavo::Hasher {};
template <>
struct std::hash<horavo::PaymentRecord> : horavo::Hasher {};
