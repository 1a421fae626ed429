#include "kit/model/ServerTimerState.h"

#include <cmath>

namespace horavo {

namespace {

// A number whose whole part does not fit a signed 64-bit integer (or NaN).
// Such a start is unreadable rather than a clamped instant at the end of time.
bool isOutOfRangeNumber(const std::optional<JSONNode>& node) {
    if (!node || node->kind() != JSONNode::Kind::number || node->int64Value()) return false;
    const std::optional<double> value = node->doubleValue();
    if (!value) return true;
    const double whole = std::trunc(*value);
    return !(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0);
}

}  // namespace

ServerTimerState ServerTimerState::decodeJSON(const KeyedDecoder& in) {
    ServerTimerState out;
    out.running = in.decodeOr<bool>("running", false);
    out.taskId = in.decodeIfPresent<std::string>("taskId");
    if (!isOutOfRangeNumber(in.member("startTime"))) out.startTime = in.decodeFlexibleMs("startTime");
    return out;
}

}  // namespace horavo
