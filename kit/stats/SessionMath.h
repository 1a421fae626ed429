#pragma once
// Entry-editing arithmetic: the busy spans of the user's entries, the free
// gaps of a window, where a range of a given length fits near a moment, the
// clamping of a typed start or end, a typed clock time resolved near a
// reference instant, the typical entry length, a proposed past range and the
// view window of the range slider. Pure functions over epoch milliseconds;
// instant sums and differences saturate.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/Time.h"
#include "kit/model/TimeEvent.h"

namespace horavo {

// A labelled span [from, to) of epoch milliseconds; "" names a gap. Taken as
// given: nothing makes from <= to.
struct TimeSpan {
    int64_t from = 0;
    int64_t to = 0;
    std::string name;

    friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

inline void hashAppend(HashState& h, const TimeSpan& span) noexcept {
    hashAppend(h, span.from);
    hashAppend(h, span.to);
    hashAppend(h, span.name);
}

namespace SessionMath {

inline constexpr int64_t minDuration = MIN_EVENT_MS;
inline constexpr int64_t maxLookback = MAX_LOOKBACK_MS;
inline constexpr int64_t firstView = 5400000;    // 90 minutes
inline constexpr int64_t pastDefault = 1500000;  // 25 minutes
// Margin before a range that lies well before the editor opened.
inline constexpr int64_t VIEW_MARGIN_MS = 1200000;
// Margin a re-centred view keeps beyond either end of the range.
inline constexpr int64_t EDGE_MARGIN_MS = 600000;
// The longest entry that counts for the typical length.
inline constexpr int64_t TYPICAL_MAX_MS = 28800000;
// Which days a typed clock time may fall on, in order of preference.
inline constexpr std::array<int64_t, 4> DAY_OFFSETS{0, -1, 1, -2};

struct Placement {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

struct View {
    int64_t viewFrom = 0;
    int64_t viewTo = 0;
    friend bool operator==(const View&, const View&) = default;
};

// The left edge of the first view of a range that starts at `start`.
int64_t initialViewFrom(int64_t start, int64_t openedAt);

// The latest `to` of the spans that begin before `end`, never below `earliest`.
int64_t minStartForEnd(int64_t end, const std::vector<TimeSpan>& busy, int64_t earliest);
// The earliest `from` of the spans that end after `start`, never above
// `latest` and never below `start`: a start inside another entry allows only
// the empty range at the start, not a reversed one.
int64_t maxEndForStart(int64_t start, const std::vector<TimeSpan>& busy, int64_t latest);

// min(max(typed, earliest start for end), end - 1 minute).
int64_t clampTypedStart(int64_t typed, int64_t end, const std::vector<TimeSpan>& busy, int64_t earliest);
// min(max(typed, start + 1 minute), latest end for start): the busy bound wins.
int64_t clampTypedEnd(int64_t typed, int64_t start, const std::vector<TimeSpan>& busy, int64_t latest);

// hour:minute on today, yesterday, tomorrow or the day before yesterday (of
// base's day), whichever lies in [min, max] nearest to base; earlier in that
// order on a tie; today's clamped into the bounds when none does.
int64_t resolveClock(int64_t base, int64_t hour, int64_t minute, int64_t min, int64_t max, const DayCalc& calc);

// The upper median of the entry lengths from one minute to eight hours, else 25 minutes.
int64_t typicalDuration(const std::vector<TimeEvent>& events);

// The spans reaching into (earliest, latest), uncut, sorted by `from` and with
// overlapping or touching ones merged under the first one's name.
std::vector<TimeSpan> mergeBusy(const std::vector<TimeSpan>& spans, int64_t earliest, int64_t latest);
// The free gaps of at least a minute between earliest and latest, in time order.
std::vector<TimeSpan> listGaps(int64_t earliest, int64_t latest, const std::vector<TimeSpan>& busy);

// A range of `duration` (at least a minute, at most the gap) inside the gap,
// starting at `anchor` (or ending there with `asEnd`) as far as the gap allows.
Placement fitInGap(const TimeSpan& gap, int64_t duration, int64_t anchor, bool asEnd);
// fitInGap in the gap nearest to the anchor (the earlier of two equally near);
// none when the window has no gap.
std::optional<Placement> relocateToTime(int64_t anchor, int64_t duration, bool asEnd, int64_t earliest,
                                        int64_t latest, const std::vector<TimeSpan>& busy);

// A view of at least `window` centred on the range and kept inside the bounds
// where it can be, with the range's ends in sight.
View viewAround(int64_t start, int64_t end, int64_t earliest, int64_t latest, int64_t window);

// A range for a new past entry in the latest free time of the lookback; a
// running timer's time (runningStart of at least 1) counts as busy.
Placement suggestPastRange(int64_t now, const std::vector<TimeSpan>& busy, std::optional<int64_t> runningStart,
                           std::optional<int64_t> preferred);

// One span per time entry, named "task: entry", in task and entry order.
std::vector<TimeSpan> busySpans(const std::vector<HoravoTask>& tasks);

}  // namespace SessionMath
}  // namespace horavo

template <>
struct std::hash<horavo::TimeSpan> : horavo::Hasher {};
