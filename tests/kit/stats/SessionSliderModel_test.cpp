/*
 * Drives a slider model through the calls a pointer makes: begin grabs a handle or arms a tap,
 * move drags, pans or waits, and endGesture snaps or places the range; edgeScroll widens the view
 * while a handle is held at its edge. The tests start from a shared range and view, where a
 * position maps to time at 18,000 ms per point after an inset of 18. Calls within a test build on
 * each other, so their order matters.
 */
#include "kit/stats/SessionSliderModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace horavo {
namespace {

using Drag = SessionSliderModel::Drag;

// 2023-11-14T22:14:00Z, a whole minute.
constexpr int64_t T = 1700000040000;
constexpr int64_t H = 3600000;
// 300 usable points: each point is 18,000 ms of the 90-minute view.
constexpr double W = 336;

// View [T, T + 90 min], range [T + 30 min, T + 60 min], one busy span at
// [T + 70 min, T + 80 min), bounds T - 1 h and T + 2 h.
class Slider : public ::testing::Test {
protected:
    // The range is 30 minutes in the middle of the view, drawn from x = 118 to 218. Of the three
    // flags only endIsLive is off; tests that need allowLiveEnd or placeInGaps off change them.
    SessionSliderModel model{T + 1800000, T + 3600000, false, true, true, T, T + 5400000, T - H, T + 2 * H,
                             {TimeSpan{T + 4200000, T + 4800000, "Other: entry"}}};
};

TEST_F(Slider, Geometry) {
    EXPECT_DOUBLE_EQ(model.x(model.start, W), 118);
    EXPECT_DOUBLE_EQ(model.x(model.end, W), 218);
    // 23 / 300 x 5,400,000 is 413,999.99999999994 in doubles: truncated.
    EXPECT_EQ(model.time(41, W), T + 413999);
    EXPECT_EQ(model.time(-10, W), T);
    EXPECT_EQ(model.time(400, W), T + 5400000);
    EXPECT_EQ(model.time(std::numeric_limits<double>::quiet_NaN(), W), T);
    // A track narrower than its insets still divides by a positive length.
    EXPECT_EQ(model.time(19, 0), T + 5400000);

    // An empty view must not divide by zero: each point reads as T, and a time 1 ms later is drawn
    // at the right end, 318.
    model.viewTo = model.viewFrom;
    for (double px : {-5.0, 18.0, 100.0, 500.0}) EXPECT_EQ(model.time(px, W), T);
    EXPECT_DOUBLE_EQ(model.x(T + 1, W), 318);
}

TEST_F(Slider, StartHandleDragAndSnappedRelease) {
    model.begin(150, W);  // 32 points from the start, 68 from the end
    EXPECT_EQ(model.drag, Drag::start);
    EXPECT_EQ(model.start, T + 2376000);
    model.endGesture(150, W);
    // The drag kept the raw 39.6 minutes from (150 - 18) x 18,000; release rounds to the whole
    // minute, 40.
    EXPECT_EQ(model.start, T + 2400000);
    EXPECT_EQ(model.drag, std::nullopt);
}

TEST_F(Slider, StartHandleStopsAMinuteBeforeTheEndAndAtEarlierEntries) {
    model.busy.push_back(TimeSpan{T + 600000, T + 900000, "Before: entry"});
    model.begin(118, W);
    model.move(300, W);
    // x = 300 stands for T + 84.6 minutes, beyond the end at 60, so the start stops at 59 to leave
    // a minute.
    EXPECT_EQ(model.start, T + 3600000 - 60000);
    model.move(20, W);
    EXPECT_EQ(model.start, T + 900000);
}

TEST_F(Slider, EndHandleStopsAtBusyOrGoesLive) {
    model.begin(220, W);
    EXPECT_EQ(model.drag, Drag::end);
    EXPECT_EQ(model.end, T + 3636000);
    model.move(300, W);
    EXPECT_EQ(model.end, T + 4200000);
    EXPECT_FALSE(model.endIsLive);
    model.move(318, W);  // across the busy span, to the right edge
    // At the right edge the end goes live and skips the busy entry; 8 points back, at 310, it is
    // bound by that entry again.
    EXPECT_TRUE(model.endIsLive);
    EXPECT_EQ(model.end, T + 5400000);
    model.move(310, W);
    EXPECT_FALSE(model.endIsLive);
    EXPECT_EQ(model.end, T + 4200000);

    model.allowLiveEnd = false;
    model.move(318, W);
    EXPECT_FALSE(model.endIsLive);
    EXPECT_EQ(model.end, T + 4200000);
}

TEST_F(Slider, PressWithinReachGrabsTheNearerHandle) {
    // Range drawn at x 100 and 170: a press at 140 is 40 from the start and 30 from the end.
    model.start = T + 1476000;
    model.end = T + 2736000;
    const SessionSliderModel idle = model;
    model.begin(140, W);
    EXPECT_EQ(model.drag, Drag::end);
    // At 135, equally far (35) from both: the start.
    model = idle;
    model.begin(135, W);
    EXPECT_EQ(model.drag, Drag::start);
}

TEST_F(Slider, PressAwayFromTheHandlesWithoutGapPlacementGrabsTheNearer) {
    model.placeInGaps = false;
    model.begin(300, W);  // far right of the end
    EXPECT_EQ(model.drag, Drag::end);
    EXPECT_EQ(model.end, T + 4200000);
    model.begin(20, W);
    EXPECT_EQ(model.drag, Drag::start);
    EXPECT_EQ(model.start, T + 36000);
}

TEST_F(Slider, ShortPressIsATapThatMovesTheRange) {
    model.begin(60, W);
    // 60 is 58 points from the start handle, out of reach, so nothing moves until the gesture
    // proves to be a tap or a pan.
    EXPECT_EQ(model.drag, Drag::arm);
    EXPECT_EQ(model.armOrigin, (SessionSliderModel::ArmOrigin{60, T + 756000}));
    model.move(69, W);
    EXPECT_EQ(model.viewFrom, T);
    EXPECT_EQ(model.start, T + 1800000);
    model.endGesture(69, W);
    // The press point decides, not the release: 42 x 18,000 is 12.6 minutes, rounded to 13, while
    // x = 69 would give 15. The range keeps its 30 minutes and the view is centred on it, with 30
    // minutes on either side.
    EXPECT_EQ(model.start, T + 780000);
    EXPECT_EQ(model.end, T + 2580000);
    EXPECT_EQ(model.viewFrom, T - 1020000);
    EXPECT_EQ(model.viewTo, T + 4380000);
    EXPECT_EQ(model.drag, std::nullopt);
}

TEST_F(Slider, PressThatMovesTenPointsPans) {
    model.begin(60, W);
    model.move(70, W);
    EXPECT_EQ(model.drag, Drag::pan);
    EXPECT_EQ(model.viewFrom, T - 180000);
    EXPECT_EQ(model.viewTo, T + 5220000);
    model.move(83, W);
    // The shift is counted from the press, not from the last move: 83 - 60 = 23 points, truncated
    // as in Geometry. Adding up single moves would collect rounding errors.
    EXPECT_EQ(model.viewFrom, T - 413999);
    EXPECT_EQ(model.viewTo, T + 4986001);
    EXPECT_EQ(model.start, T + 1800000);
    model.endGesture(83, W);
    EXPECT_EQ(model.viewFrom, T - 413999);
    EXPECT_EQ(model.drag, std::nullopt);
}

TEST_F(Slider, TapOnAnotherEntryChangesNothing) {
    const SessionSliderModel before = model;
    model.begin(270, W);  // T + 4,536,000, inside the busy span
    EXPECT_EQ(model.armOrigin.at, T + 4536000);
    model.endGesture(270, W);
    // Equality leaves out armOrigin, which the press did change.
    EXPECT_EQ(model, before);
}

TEST_F(Slider, PanStopsAtTheBoundsKeepingItsWidth) {
    model.drag = Drag::pan;
    model.panOrigin = {100, model.viewFrom, model.viewTo};
    model.apply(400, W, false);
    // 300 points would shift the view by 90 minutes, but earliest is only 60 away; both ends move
    // by the same 60.
    EXPECT_EQ(model.viewFrom, T - H);
    EXPECT_EQ(model.viewTo, T + 1800000);
    model.apply(-500, W, false);
    EXPECT_EQ(model.viewFrom, T + 1800000);
    EXPECT_EQ(model.viewTo, T + 2 * H);
}

TEST_F(Slider, PlaceMovesTheRangeWithoutTouchingTheGesture) {
    model.drag = Drag::end;
    model.endIsLive = true;
    model.place(T + 4620000 - 20000);  // inside the busy span, nearer the later gap
    // T + 4,600,000 is 200,000 ms from the later gap and 400,000 from the earlier one; the range
    // starts where the entry ends and keeps its 30 minutes.
    EXPECT_EQ(model.start, T + 4800000);
    EXPECT_EQ(model.end, T + 6600000);
    EXPECT_EQ(model.drag, Drag::end);
    EXPECT_TRUE(model.endIsLive);
    // No gap at all: nothing moves.
    model.busy = {TimeSpan{T - 2 * H, T + 3 * H, ""}};
    const SessionSliderModel before = model;
    model.place(T);
    EXPECT_EQ(model, before);
}

class EdgeScroll : public Slider {
protected:
    void SetUp() override {
        // The base entry lies inside the view and would hold the end handle there; this one leaves
        // 120 minutes of free time past the view.
        model.busy = {TimeSpan{T + 12600000, T + 13000000, ""}};
        model.horizon = T + 20000000;
    }
};

TEST_F(EdgeScroll, EndHandleAtTheRightEdge) {
    model.drag = Drag::end;
    model.endIsLive = true;
    model.edgeScroll(318, W, 0.5);
    // At 360,000 ms per sixtieth of a second, as in the next test, half a second would reach T +
    // 16,200,000; the entry stops both the view and the handle earlier.
    EXPECT_EQ(model.viewTo, T + 12600000);
    EXPECT_EQ(model.end, T + 12600000);
    EXPECT_FALSE(model.endIsLive);
    EXPECT_EQ(model.viewFrom, T);
}

TEST_F(EdgeScroll, StepAndEdgeThreshold) {
    model.drag = Drag::end;
    model.edgeScroll(318, W, 1.0 / 60);
    EXPECT_EQ(model.viewTo, T + 5760000);
    model.edgeScroll(297, W, 1.0 / 60);  // fraction exactly 0.93
    EXPECT_EQ(model.viewTo, T + 6120000);
    model.edgeScroll(296.9, W, 1.0 / 60);
    EXPECT_EQ(model.viewTo, T + 6120000);
    // Not while panning or idle.
    model.drag = Drag::pan;
    model.edgeScroll(318, W, 1);
    model.drag.reset();
    model.edgeScroll(318, W, 1);
    EXPECT_EQ(model.viewTo, T + 6120000);
}

TEST_F(EdgeScroll, StartHandleAtTheLeftEdge) {
    model.busy = {TimeSpan{T - 30 * 60000, T - 20 * 60000, ""}};
    model.drag = Drag::start;
    model.edgeScroll(18, W, 1.0 / 60);
    EXPECT_EQ(model.viewFrom, T - 360000);
    EXPECT_EQ(model.start, T - 360000);
    EXPECT_EQ(model.viewTo, T + 5400000);
    model.edgeScroll(20, W, 1);  // stops at the earlier entry's end
    EXPECT_EQ(model.viewFrom, T - 1200000);
    EXPECT_EQ(model.start, T - 1200000);
    model.edgeScroll(20, W, 1);
    EXPECT_EQ(model.viewFrom, T - 1200000);
    model.edgeScroll(40, W, 1);  // beyond the leftmost 7 %
    EXPECT_EQ(model.viewFrom, T - 1200000);
}

TEST_F(Slider, StartInsideAnotherEntryNeverReversesTheRange) {
    model.busy = {TimeSpan{T + 1200000, T + 2400000, ""}};
    model.begin(218, W);
    EXPECT_EQ(model.drag, Drag::end);
    // The start lies inside the entry, so no later end is free; the end falls back to the start
    // and leaves an empty range.
    EXPECT_EQ(model.end, T + 1800000);
    const SessionSliderModel before = model;
    model.edgeScroll(318, W, 0.5);
    EXPECT_EQ(model, before);
    EXPECT_EQ(model.viewTo, T + 5400000);
}

TEST_F(Slider, EqualityIgnoresConfigurationAndOrigins) {
    SessionSliderModel other = model;
    other.busy.clear();
    other.placeInGaps = false;
    other.allowLiveEnd = false;
    other.earliest = 0;
    other.horizon = 0;
    other.panOrigin = {5, 6, 7};
    other.armOrigin = {8, 9};
    EXPECT_EQ(other, model);

    // Changes one field in a fresh copy, so each field has to break equality alone.
    const auto differs = [&](auto change) {
        SessionSliderModel changed = model;
        change(changed);
        return !(changed == model);
    };
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.start += 1; }));
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.end += 1; }));
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.endIsLive = true; }));
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.viewFrom += 1; }));
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.viewTo += 1; }));
    EXPECT_TRUE(differs([](SessionSliderModel& m) { m.drag = Drag::start; }));
}

TEST_F(Slider, NonFiniteInputStaysInsideTheBounds) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    model.begin(218, W);
    for (double px : {inf, -inf, nan}) {
        model.move(px, W);
        // A NaN as width or time step must not reach the stored instants; where the handle lands
        // is left open, and only order and bounds are checked.
        model.move(px, nan);
        model.edgeScroll(px, W, inf);
        model.edgeScroll(318, W, -inf);
        model.edgeScroll(318, W, nan);
    }
    EXPECT_GE(model.end, model.start);
    EXPECT_LE(model.end, model.horizon);
    EXPECT_LE(model.viewTo, model.horizon);
    model.drag = Drag::pan;
    model.panOrigin = {100, model.viewFrom, model.viewTo};
    model.apply(inf, W, false);
    EXPECT_GE(model.viewFrom, model.earliest);
    model.apply(-inf, W, false);
    EXPECT_LE(model.viewTo, model.horizon);
}

TEST(SessionSliderModelInit, SetsTheGestureStateIdle) {
    const SessionSliderModel m(1, 2, true, false, true, 3, 4, 5, 6, {});
    EXPECT_EQ(m.drag, std::nullopt);
    EXPECT_EQ(m.panOrigin, (SessionSliderModel::PanOrigin{0, 0, 0}));
    EXPECT_EQ(m.armOrigin, (SessionSliderModel::ArmOrigin{0, 0}));
    EXPECT_EQ(SessionSliderModel::hit, 44.0);
    // The positions used above rest on this inset: 336 - 2 x 18 = 300 points.
    EXPECT_EQ(SessionSliderModel::inset, 18.0);
}

}  // namespace
}  // namespace horavo
