/*
 * Works out where a time entry can lie: it clamps typed starts and ends against busy spans, finds
 * the free gaps of a window and places a range in one of them. listGaps and suggestPastRange share
 * the same steps: spans reaching into the window are kept, sorted and merged, then gapsOf walks
 * them once. relocateToTime takes the gap nearest to an anchor, suggestPastRange the last one. The
 * functions share no state, and sums and differences saturate so that extreme instants cannot
 * overflow.
 */
#include "kit/stats/SessionMath.h"

#include <algorithm>

#include "kit/model/Saturating.h"

namespace horavo::SessionMath {
namespace {

int64_t absDistance(int64_t a, int64_t b) {
    const int64_t d = saturatingSub(a, b);
    // Negating the smallest int64_t directly would overflow; the saturating subtraction gives the
    // largest value instead.
    return d < 0 ? saturatingSub(0, d) : d;
}

bool reachesInto(const TimeSpan& span, int64_t earliest, int64_t latest) {
    // Strict on both sides: a span that merely touches an edge of the window takes no time from
    // it.
    return span.to > earliest && span.from < latest;
}

// Sorts the kept spans by `from` (stably) and merges them in place.
std::vector<TimeSpan> mergeKept(std::vector<TimeSpan> kept) {
    // Among equal starts the span given first stays first, and so its name is the one that
    // survives the merge.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TimeSpan& a, const TimeSpan& b) { return a.from < b.from; });
    std::vector<TimeSpan> merged;
    merged.reserve(kept.size());
    for (TimeSpan& span : kept) {
        if (!merged.empty() && merged.back().to >= span.from) {
            merged.back().to = std::max(merged.back().to, span.to);
        } else {
            merged.push_back(std::move(span));
        }
    }
    return merged;
}

// The spans of the window, plus an optional extra span after the given ones.
std::vector<TimeSpan> keptSpans(const std::vector<TimeSpan>& spans, const TimeSpan* extra, int64_t earliest,
                                int64_t latest) {
    std::vector<TimeSpan> kept;
    for (const TimeSpan& span : spans)
        if (reachesInto(span, earliest, latest)) kept.push_back(span);
    if (extra && reachesInto(*extra, earliest, latest)) kept.push_back(*extra);
    return kept;
}

std::vector<TimeSpan> gapsOf(const std::vector<TimeSpan>& merged, int64_t earliest, int64_t latest) {
    std::vector<TimeSpan> gaps;
    const auto add = [&](int64_t from, int64_t to) {
        if (saturatingSub(to, from) >= minDuration) gaps.push_back(TimeSpan{from, to, ""});
    };
    // The end of the busy time seen so far. With a window from 0 to 600000 and one span from
    // 120000 to 150000, the gaps are 0 to 120000 and 150000 to 600000. A span that begins before
    // the window only moves the cursor forward.
    int64_t cursor = earliest;
    for (const TimeSpan& span : merged) {
        if (cursor < span.from) add(cursor, span.from);
        cursor = std::max(cursor, span.to);
    }
    if (cursor < latest) add(cursor, latest);
    return gaps;
}

}  // namespace

int64_t initialViewFrom(int64_t start, int64_t openedAt) {
    // A start less than 90 minutes before opening gives an edge 90 minutes before opening; an
    // older one gives an edge 20 minutes before the start. A start two hours back thus puts it 140
    // minutes back, before the lookback limit is applied.
    const int64_t candidate = saturatingSub(openedAt, start) < firstView ? saturatingSub(openedAt, firstView)
                                                                         : saturatingSub(start, VIEW_MARGIN_MS);
    return std::max(candidate, saturatingSub(openedAt, maxLookback));
}

int64_t minStartForEnd(int64_t end, const std::vector<TimeSpan>& busy, int64_t earliest) {
    int64_t bound = earliest;
    for (const TimeSpan& span : busy)
        if (span.from < end && span.to > bound) bound = span.to;
    return bound;
}

int64_t maxEndForStart(int64_t start, const std::vector<TimeSpan>& busy, int64_t latest) {
    int64_t bound = latest;
    for (const TimeSpan& span : busy)
        if (span.to > start && span.from < bound) bound = span.from;
    // A span around the start would otherwise put the bound before it.
    return std::max(bound, start);
}

int64_t clampTypedStart(int64_t typed, int64_t end, const std::vector<TimeSpan>& busy, int64_t earliest) {
    return clampMs(typed, minStartForEnd(end, busy, earliest), saturatingSub(end, minDuration));
}

int64_t clampTypedEnd(int64_t typed, int64_t start, const std::vector<TimeSpan>& busy, int64_t latest) {
    // With a start 30 seconds before the next busy span the bounds cross, and the result is that
    // span's start: an entry shorter than a minute rather than an overlap.
    return clampMs(typed, saturatingAdd(start, minDuration), maxEndForStart(start, busy, latest));
}

int64_t resolveClock(int64_t base, int64_t hour, int64_t minute, int64_t min, int64_t max, const DayCalc& calc) {
    std::array<int64_t, DAY_OFFSETS.size()> candidates{};
    // Snapping comes before the bounds check, so a candidate cannot be moved out of the bounds
    // afterwards.
    for (std::size_t i = 0; i < DAY_OFFSETS.size(); ++i)
        candidates[i] = snapMinute(calc.dateAt(Date::fromMs(base), hour, minute, DAY_OFFSETS[i]).ms());
    std::vector<int64_t> allowed;
    for (int64_t c : candidates)
        if (min <= c && c <= max) allowed.push_back(c);
    // Index 0 is today only because DAY_OFFSETS begins with 0; reordering that array would change
    // this fallback.
    if (allowed.empty()) return clampMs(candidates[0], min, max);
    // For a base of 00:10 and a typed 23:50, today's candidate is 23 hours 40 minutes away and
    // yesterday's 20 minutes, so yesterday's wins if allowed. Stability lets the order of
    // DAY_OFFSETS decide a tie.
    std::stable_sort(allowed.begin(), allowed.end(),
                     [&](int64_t a, int64_t b) { return absDistance(a, base) < absDistance(b, base); });
    return allowed.front();
}

int64_t typicalDuration(const std::vector<TimeEvent>& events) {
    std::vector<int64_t> lengths;
    for (const TimeEvent& event : events) {
        const int64_t length = event.durationMs();
        if (length >= minDuration && length <= TYPICAL_MAX_MS) lengths.push_back(length);
    }
    if (lengths.empty()) return pastDefault;
    // The element a full ascending sort would put at count / 2.
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    return *middle;
}

std::vector<TimeSpan> mergeBusy(const std::vector<TimeSpan>& spans, int64_t earliest, int64_t latest) {
    return mergeKept(keptSpans(spans, nullptr, earliest, latest));
}

std::vector<TimeSpan> listGaps(int64_t earliest, int64_t latest, const std::vector<TimeSpan>& busy) {
    return gapsOf(mergeBusy(busy, earliest, latest), earliest, latest);
}

Placement fitInGap(const TimeSpan& gap, int64_t duration, int64_t anchor, bool asEnd) {
    // The gap has the last word: a range longer than the gap shrinks to fill it.
    const int64_t length = std::min(std::max(duration, minDuration), saturatingSub(gap.to, gap.from));
    if (asEnd) {
        const int64_t end = clampMs(anchor, saturatingAdd(gap.from, length), gap.to);
        return {saturatingSub(end, length), end};
    }
    // In a gap of 60 minutes, a 25 minute range anchored at minute 50 starts at minute 35 and ends
    // with the gap.
    const int64_t start = std::max(gap.from, std::min(anchor, saturatingSub(gap.to, length)));
    return {start, saturatingAdd(start, length)};
}

std::optional<Placement> relocateToTime(int64_t anchor, int64_t duration, bool asEnd, int64_t earliest,
                                        int64_t latest, const std::vector<TimeSpan>& busy) {
    const std::vector<TimeSpan> gaps = listGaps(earliest, latest, busy);
    if (gaps.empty()) return std::nullopt;
    const auto distance = [anchor](const TimeSpan& gap) -> int64_t {
        if (anchor < gap.from) return saturatingSub(gap.from, anchor);
        if (anchor > gap.to) return saturatingSub(anchor, gap.to);
        return 0;
    };
    // Points into gaps, which must stay unchanged until fitInGap has read it.
    const TimeSpan* best = &gaps.front();
    int64_t bestDistance = distance(*best);
    for (const TimeSpan& gap : gaps) {
        const int64_t d = distance(gap);
        // Strictly less, so the earlier gap is kept on a tie.
        if (d < bestDistance) {
            best = &gap;
            bestDistance = d;
        }
    }
    return fitInGap(*best, duration, anchor, asEnd);
}

View viewAround(int64_t start, int64_t end, int64_t earliest, int64_t latest, int64_t window) {
    // At least the range plus 20 minutes, which leaves 10 minutes on either side when centred: a
    // 100 minute range in a 90 minute window gives 120.
    const int64_t width = std::max(window, saturatingAdd(saturatingSub(end, start), VIEW_MARGIN_MS));
    View view;
    view.viewFrom = saturatingSub(saturatingAdd(start, end) / 2, width / 2);
    view.viewTo = saturatingAdd(view.viewFrom, width);
    // The view is shifted back from latest first and then from earliest. When the bounds are
    // narrower than the width, both steps together leave exactly earliest to latest.
    if (view.viewTo > latest) view = {saturatingSub(latest, width), latest};
    if (view.viewFrom < earliest) view = {earliest, std::min(saturatingAdd(earliest, width), latest)};
    if (view.viewFrom > start) view.viewFrom = std::max(saturatingSub(start, EDGE_MARGIN_MS), earliest);
    if (view.viewTo < end) view.viewTo = std::min(saturatingAdd(end, EDGE_MARGIN_MS), latest);
    return view;
}

Placement suggestPastRange(int64_t now, const std::vector<TimeSpan>& busy, std::optional<int64_t> runningStart,
                           std::optional<int64_t> preferred) {
    const int64_t length = preferred ? std::max(*preferred, minDuration) : pastDefault;
    const int64_t earliest = saturatingSub(now, maxLookback);
    std::optional<TimeSpan> running;
    // The running timer is busy up to now, so the proposal falls before its start.
    if (runningStart && *runningStart >= 1) running = TimeSpan{*runningStart, now, ""};
    const std::vector<TimeSpan> gaps =
        gapsOf(mergeKept(keptSpans(busy, running ? &*running : nullptr, earliest, now)), earliest, now);
    // Every listed gap is at least a minute long, so the latest one decides.
    if (gaps.empty()) return {saturatingSub(now, length), now};
    const TimeSpan& latest = gaps.back();
    // A long enough gap gives its tail, a shorter one is used whole even if an earlier gap would
    // fit the length: 25 minutes wanted and a last gap of 10 gives those 10.
    if (saturatingSub(latest.to, latest.from) >= length) return {saturatingSub(latest.to, length), latest.to};
    return {latest.from, latest.to};
}

std::vector<TimeSpan> busySpans(const std::vector<HoravoTask>& tasks) {
    // The entries are counted first so that the vector is allocated once.
    std::size_t count = 0;
    for (const HoravoTask& task : tasks) count += task.events.size();
    std::vector<TimeSpan> spans;
    spans.reserve(count);
    for (const HoravoTask& task : tasks)
        for (const TimeEvent& event : task.events)
            spans.push_back(TimeSpan{event.fromMs(), event.toMs(), task.name + ": " + event.name});
    return spans;
}

}  // namespace horavo::SessionMath
