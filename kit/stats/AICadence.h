#pragma once
// The rules of AI-subscription periods: the billing cadence with its coverage
// end, and the state of a period with the instant its window closes.

#include <array>
#include <optional>
#include <string_view>

#include "kit/model/AISubscription.h"
#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"

namespace horavo {

enum class AICadence { monthly, weekly, quarterly, yearly };

constexpr auto rawValues(AICadence) {
    using enum AICadence;
    return std::array{RawValue{monthly, "monthly"}, RawValue{weekly, "weekly"}, RawValue{quarterly, "quarterly"},
                      RawValue{yearly, "yearly"}};
}

// "Monthly", "Weekly", "Quarterly", "Yearly".
std::string_view label(AICadence cadence);

// The cadence of an exact raw value; `monthly` for none and for any other text.
AICadence normalizeCadence(std::optional<std::string_view> text);

// The last millisecond of the month, Monday-first week, quarter or year of
// the day on which the period starts.
Date coverageEnd(AICadence cadence, Date start, const DayCalc& calc);

enum class AIPeriodState { running, depleted, ended };

// "Running", "Depleted", "Ended".
std::string_view label(AIPeriodState state);

// Depleted once depletedAt has come; else the metrics' activity when there
// are metrics; else ended once endsAt has come.
AIPeriodState periodState(const AIPeriod& period, Date now);

// The earliest of now, endsAt and depletedAt.
Date windowCloses(const AIPeriod& period, Date now);

}  // namespace horavo
