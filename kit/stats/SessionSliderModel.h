#pragma once
// The state and gesture logic of the range slider that edits a time entry:
// a visible window of time on a track, a start and an end handle, the other
// entries as busy spans, panning, edge scrolling while a handle is held, a
// tap that moves the range, and an end that may run live. No drawing: the
// host feeds pointer positions along the track (points) and the track width.

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/stats/SessionMath.h"

namespace horavo {

struct SessionSliderModel {
    enum class Drag { start, end, pan, arm };

    // Where a pan began and the view's edges at that moment.
    struct PanOrigin {
        double x = 0;
        int64_t from = 0;
        int64_t to = 0;
        friend bool operator==(const PanOrigin&, const PanOrigin&) = default;
    };
    // Where an armed press began and the time under it.
    struct ArmOrigin {
        double x = 0;
        int64_t at = 0;
        friend bool operator==(const ArmOrigin&, const ArmOrigin&) = default;
    };

    // A handle is grabbed within this distance of the press (points).
    static constexpr double hit = 44.0;
    // The track starts this far in from either side of the control (points).
    static constexpr double inset = 18.0;

    int64_t start = 0;
    int64_t end = 0;
    bool endIsLive = false;
    bool allowLiveEnd = false;
    bool placeInGaps = false;
    int64_t viewFrom = 0;
    int64_t viewTo = 0;
    int64_t earliest = 0;
    int64_t horizon = 0;
    std::vector<TimeSpan> busy;
    std::optional<Drag> drag;
    PanOrigin panOrigin;
    ArmOrigin armOrigin;

    SessionSliderModel(int64_t start, int64_t end, bool endIsLive, bool allowLiveEnd, bool placeInGaps,
                       int64_t viewFrom, int64_t viewTo, int64_t earliest, int64_t horizon,
                       std::vector<TimeSpan> busy);

    // Only what the host draws takes part: the range, the live flag, the view and the gesture.
    friend bool operator==(const SessionSliderModel& a, const SessionSliderModel& b) {
        return a.start == b.start && a.end == b.end && a.endIsLive == b.endIsLive && a.viewFrom == b.viewFrom &&
               a.viewTo == b.viewTo && a.drag == b.drag;
    }

    // The track position of an instant.
    double x(int64_t t, double width) const;
    // The instant under a track position, inside the view.
    int64_t time(double pointX, double width) const;

    void begin(double pointX, double width);
    void move(double pointX, double width);
    // The release (a field is called `end`, so the gesture's end has this name).
    void endGesture(double pointX, double width);
    // Applies a pointer position to the gesture in progress.
    void apply(double pointX, double width, bool snap);
    // Moves the range, its length kept, to the free time nearest the instant.
    void place(int64_t at);
    // Scrolls the view while a handle is held near an edge; dt in seconds.
    void edgeScroll(double pointX, double width, double dt);

private:
    double usable(double width) const;
    double fraction(double pointX, double width) const;
    void relocate(int64_t at);
};

}  // namespace horavo
