/*
 * Represents one interval as two dates plus its task and optional payment data, and derives
 * millisecond values from the dates on each call, so nothing cached needs updating when a date
 * changes.
 */
#pragma once
// One time entry (a tracked interval) of a task.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"
#include "kit/model/Saturating.h"
#include "kit/model/Time.h"

namespace horavo {

struct TimeEvent {
    // The member order matters: `Analytics::withLive` builds an entry positionally.
    std::string id;
    Date from;
    Date to;
    std::string name;
    std::string taskId;
    // `BillingMath::estimate` uses the paid amount only when this id and `paidAmount` are both
    // set; otherwise it computes from the rate.
    std::optional<std::string> paymentRecordId = std::nullopt;
    std::optional<double> paidAmount = std::nullopt;

    int64_t fromMs() const { return from.ms(); }
    int64_t toMs() const { return to.ms(); }
    // Never negative: an entry that ends before it starts counts as zero.
    int64_t durationMs() const { return std::max<int64_t>(saturatingSub(toMs(), fromMs()), 0); }

    friend bool operator==(const TimeEvent&, const TimeEvent&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &TimeEvent::id),
        field("from", &TimeEvent::from),
        field("to", &TimeEvent::to),
        field("name", &TimeEvent::name),
        field("taskId", &TimeEvent::taskId),
        optional("paymentRecordId", &TimeEvent::paymentRecordId),
        optional("paidAmount", &TimeEvent::paidAmount),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::TimeEvent> : horavo::Hasher {};
