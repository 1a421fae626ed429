/*
 * Turns cadences and periods into labels, end dates and states. The time-dependent functions take
 * the present instant as an argument, so calls that share one `now` judge a period at the same
 * moment.
 */
#include "kit/stats/AICadence.h"

namespace horavo {

std::string_view label(AICadence cadence) {
    switch (cadence) {
        case AICadence::monthly: return "Monthly";
        case AICadence::weekly: return "Weekly";
        case AICadence::quarterly: return "Quarterly";
        case AICadence::yearly: return "Yearly";
    }
    return {};
}

AICadence normalizeCadence(std::optional<std::string_view> text) {
    if (!text) return AICadence::monthly;
    return fromRawValue<AICadence>(*text).value_or(AICadence::monthly);
}

Date coverageEnd(AICadence cadence, Date start, const DayCalc& calc) {
    // A weekly period starting Wednesday, May 15, 2024 ends with Sunday, May 19; a quarterly one
    // ends with June 30.
    const Date day = calc.startOfDay(start);
    switch (cadence) {
        case AICadence::monthly: return calc.endOfMonth(day);
        case AICadence::weekly: return calc.endOfWeek(day);
        case AICadence::quarterly: return calc.endOfQuarter(day);
        case AICadence::yearly: return calc.endOfYear(day);
    }
    return calc.endOfMonth(day);
}

std::string_view label(AIPeriodState state) {
    switch (state) {
        case AIPeriodState::running: return "Running";
        case AIPeriodState::depleted: return "Depleted";
        case AIPeriodState::ended: return "Ended";
    }
    return {};
}

AIPeriodState periodState(const AIPeriod& period, Date now) {
    const int64_t nowMs = now.ms();
    // The order of the checks is the precedence: depletion beats the metrics, and active metrics
    // keep a period running even after `endsAt`. A date equal to now already counts as reached.
    if (period.depletedAt && period.depletedAt->ms() <= nowMs) return AIPeriodState::depleted;
    if (period.metrics) return period.metrics->isActive ? AIPeriodState::running : AIPeriodState::ended;
    if (period.endsAt && period.endsAt->ms() <= nowMs) return AIPeriodState::ended;
    return AIPeriodState::running;
}

Date windowCloses(const AIPeriod& period, Date now) {
    // Starting from now means that dates in the future never extend the window.
    Date closes = now;
    if (period.endsAt && period.endsAt->ms() < closes.ms()) closes = *period.endsAt;
    if (period.depletedAt && period.depletedAt->ms() < closes.ms()) closes = *period.depletedAt;
    return closes;
}

}  // namespace horavo
