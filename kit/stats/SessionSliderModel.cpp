/*
 * Turns pointer positions along a track into a start time, an end time and a visible window. A
 * gesture runs through begin, move and endGesture; drag keeps its mode between those calls, and
 * apply does the work for a held handle or a pan. A press away from both handles can instead be
 * armed, to become either a pan or a tap that relocates the range. edgeScroll works beside this,
 * driven by elapsed time rather than by movement.
 */
#include "kit/stats/SessionSliderModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/model/Saturating.h"
#include "kit/model/Time.h"

namespace horavo {
namespace {

// A press that moves less than this stays a tap.
constexpr double PAN_SLOP = 10.0;
// Within this of the view's right edge the end handle makes the end live.
constexpr int64_t LIVE_SNAP_MS = 30000;
// Edge scrolling runs six hours of time per second held.
constexpr double SCROLL_MS_PER_SECOND = 21600000.0;
// The leftmost and rightmost 7 % of the track scroll.
constexpr double LEFT_EDGE = 0.07;
// Both edges are compared with fraction, which clamps, so a pointer beyond the track's ends
// scrolls too.
constexpr double RIGHT_EDGE = 0.93;

}  // namespace

SessionSliderModel::SessionSliderModel(int64_t start, int64_t end, bool endIsLive, bool allowLiveEnd,
                                       bool placeInGaps, int64_t viewFrom, int64_t viewTo, int64_t earliest,
                                       int64_t horizon, std::vector<TimeSpan> busy)
    : start(start),
      end(end),
      endIsLive(endIsLive),
      allowLiveEnd(allowLiveEnd),
      placeInGaps(placeInGaps),
      viewFrom(viewFrom),
      viewTo(viewTo),
      earliest(earliest),
      horizon(horizon),
      busy(std::move(busy)) {}

// The floor of 1 keeps the divisions by this value finite when the control is no wider than its
// two insets.
double SessionSliderModel::usable(double width) const { return std::max(width - 2 * inset, 1.0); }

double SessionSliderModel::fraction(double pointX, double width) const {
    const double f = (pointX - inset) / usable(width);
    if (!(f >= 0)) return 0;  // negative or not a number
    return std::min(f, 1.0);
}

// Not clamped: an instant outside the view lands off the track, so begin can still measure the
// distance to a handle that is out of sight.
double SessionSliderModel::x(int64_t t, double width) const {
    const int64_t span = std::max<int64_t>(saturatingSub(viewTo, viewFrom), 1);
    return usable(width) * (static_cast<double>(saturatingSub(t, viewFrom)) / static_cast<double>(span)) + inset;
}

// At width 336 the usable track is 300 points, so a pointer at 168 gives (168 - 18) / 300 = 0.5,
// the middle of the view.
int64_t SessionSliderModel::time(double pointX, double width) const {
    const double span = static_cast<double>(saturatingSub(viewTo, viewFrom));
    return saturatingAdd(viewFrom, saturatingInt64(fraction(pointX, width) * span));
}

void SessionSliderModel::begin(double pointX, double width) {
    const double ds = std::abs(pointX - x(start, width));
    const double de = std::abs(pointX - x(end, width));
    // The nearer handle wins and a tie goes to start: with start 20 points away and end 10, this
    // test fails and the next one takes end.
    if (ds <= hit && ds <= de) {
        drag = Drag::start;
    } else if (de <= hit) {
        drag = Drag::end;
    } else if (placeInGaps) {
        drag = Drag::arm;
        armOrigin = {pointX, time(pointX, width)};
        return;
    } else {
        drag = ds > de ? Drag::end : Drag::start;
    }
    apply(pointX, width, false);
}

void SessionSliderModel::move(double pointX, double width) {
    if (drag == Drag::arm) {
        if (std::abs(pointX - armOrigin.x) < PAN_SLOP) return;
        // The pan counts from where the press began.
        drag = Drag::pan;
        panOrigin = {armOrigin.x, viewFrom, viewTo};
    }
    apply(pointX, width, false);
}

void SessionSliderModel::endGesture(double pointX, double width) {
    if (drag == Drag::arm) {
        const int64_t at = armOrigin.at;
        const bool onBusy =
            std::any_of(busy.begin(), busy.end(), [at](const TimeSpan& s) { return s.from <= at && at < s.to; });
        // Uses the time stored at the press, not the one under the release. Busy spans exclude
        // their last instant, so a tap exactly where one ends counts as free.
        if (!onBusy) relocate(at);
    } else {
        apply(pointX, width, true);
    }
    drag.reset();
}

void SessionSliderModel::apply(double pointX, double width, bool snap) {
    if (!drag || *drag == Drag::arm) return;
    if (*drag == Drag::pan) {
        // Each position is worked out from the pan's origin, so rounding does not add up. With 300
        // usable points and a one-hour view, 30 points to the right shift it by -360000 ms, six
        // minutes earlier.
        const int64_t span = saturatingSub(panOrigin.to, panOrigin.from);
        // Dragging to the right shows earlier times.
        const int64_t shift = saturatingInt64(-(pointX - panOrigin.x) / usable(width) * static_cast<double>(span));
        int64_t from = saturatingAdd(panOrigin.from, shift);
        int64_t to = saturatingAdd(panOrigin.to, shift);
        if (from < earliest) {
            from = earliest;
            to = saturatingAdd(earliest, span);
        }
        // Tested last, so the horizon wins over earliest when the span does not fit between them.
        if (to > horizon) {
            from = saturatingSub(horizon, span);
            to = horizon;
        }
        viewFrom = from;
        viewTo = to;
        return;
    }
    int64_t t = time(pointX, width);
    // Rounding comes before the clamps, so a limit that is not on a whole minute still holds.
    if (snap) t = snapMinute(t);
    if (*drag == Drag::end) {
        if (allowLiveEnd && t >= saturatingSub(viewTo, LIVE_SNAP_MS)) {
            endIsLive = true;
            end = viewTo;
        } else {
            endIsLive = false;
            end = clampMs(t, saturatingAdd(start, SessionMath::minDuration),
                          SessionMath::maxEndForStart(start, busy, horizon));
        }
    } else {
        start = clampMs(t, SessionMath::minStartForEnd(end, busy, earliest),
                        saturatingSub(end, SessionMath::minDuration));
    }
}

void SessionSliderModel::relocate(int64_t at) {
    const int64_t length = std::max(saturatingSub(end, start), SessionMath::minDuration);
    const auto placed = SessionMath::relocateToTime(snapMinute(at), length, false, earliest, horizon, busy);
    // Without a place for the range, both range and view stay as they were.
    if (!placed) return;
    start = placed->start;
    end = placed->end;
    const SessionMath::View view = SessionMath::viewAround(start, end, earliest, horizon, SessionMath::firstView);
    viewFrom = view.viewFrom;
    viewTo = view.viewTo;
}

void SessionSliderModel::place(int64_t at) { relocate(at); }

void SessionSliderModel::edgeScroll(double pointX, double width, double dt) {
    if (drag != Drag::start && drag != Drag::end) return;
    const int64_t step = saturatingInt64(dt * SCROLL_MS_PER_SECOND);
    const double f = fraction(pointX, width);
    if (drag == Drag::start && f <= LEFT_EDGE) {
        const int64_t lo = SessionMath::minStartForEnd(end, busy, earliest);
        if (lo >= viewFrom) return;
        const int64_t newFrom = std::max(saturatingSub(viewFrom, step), lo);
        // Only this edge moves, so the view widens and the handle stays on its edge. A step of
        // zero changes nothing.
        if (newFrom < viewFrom) viewFrom = start = newFrom;
    } else if (drag == Drag::end && f >= RIGHT_EDGE) {
        const int64_t hi = SessionMath::maxEndForStart(start, busy, horizon);
        if (viewTo >= hi) return;
        const int64_t newTo = std::min(saturatingAdd(viewTo, step), hi);
        if (newTo > viewTo) {
            viewTo = end = newTo;
            endIsLive = false;
        }
    }
}

}  // namespace horavo
