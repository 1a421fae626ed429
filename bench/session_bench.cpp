// The range slider against a heavy account: 100,000 busy spans from 2,000
// tasks whose entries spread over 1,000 days. Targets: one move of the held
// end handle <= 0.5 ms; one tap relocation <= 3 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/stats/SessionMath.h"
#include "kit/stats/SessionSliderModel.h"

namespace horavo {
namespace {

// Generates busy spans from a fixed seed, places a short range in a free gap between them, and
// then drives the slider model as a user's gesture would. One benchmark grabs the end handle once
// and times only the moves; the other times a whole press and release. Both check that the gesture
// had the intended effect, since a press that did nothing would look fast.
constexpr int TASKS = 2000;
constexpr int ENTRIES = 100000;
constexpr double WIDTH = 336;
// Wednesday 15 May 2024, 10:00 UTC.
constexpr int64_t NOW_MS = 1715767200000;

std::vector<TimeSpan> makeBusy() {
    std::vector<HoravoTask> tasks(TASKS);
    for (int i = 0; i < TASKS; ++i) tasks[i].name = "Task " + std::to_string(i);
    uint64_t seed = 12345;
    for (int e = 0; e < ENTRIES; ++e) {
        // The generator wraps modulo 2^64, where the low bits repeat in short cycles, so the draw
        // below shifts them away. The fixed seed gives the same entries on every run.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t from = NOW_MS - static_cast<int64_t>((seed >> 11) % (1000 * DAY_MS));
        tasks[static_cast<std::size_t>(e % TASKS)].events.push_back(
            TimeEvent{"e-" + std::to_string(e), Date::fromMs(from), Date::fromMs(from + 5 * MINUTE_MS), "work",
                      "t", std::nullopt, std::nullopt});
    }
    return SessionMath::busySpans(tasks);
}

// A model over the last 40 hours whose range sits in free time.
SessionSliderModel makeModel(std::vector<TimeSpan> busy) {
    const int64_t earliest = NOW_MS - MAX_LOOKBACK_MS;
    auto gaps = SessionMath::listGaps(earliest, NOW_MS, busy);
    // With no free time at all the whole window stands in as one gap, which keeps front() below
    // valid.
    if (gaps.empty()) gaps.push_back(TimeSpan{earliest, NOW_MS, ""});
    const TimeSpan* roomy = &gaps.front();
    // Picks the longest gap; on a tie the earlier one stays.
    for (const auto& gap : gaps)
        if (gap.to - gap.from > roomy->to - roomy->from) roomy = &gap;
    const int64_t start = roomy->from;
    // At most 20 minutes, cut at the end of the gap: a 12-minute gap gives a 12-minute range.
    const int64_t end = std::min(roomy->to, start + 20 * MINUTE_MS);
    const auto view = SessionMath::viewAround(start, end, earliest, NOW_MS, SessionMath::firstView);
    return SessionSliderModel(start, end, false, true, true, view.viewFrom, view.viewTo, earliest, NOW_MS,
                              std::move(busy));
}

void targets(benchmark::State& state, double targetMs, std::size_t spans) {
    state.counters["target_ms"] = targetMs;
    state.counters["spans"] = static_cast<double>(spans);
    state.SetLabel("target <= " + std::to_string(targetMs).substr(0, 3) + " ms");
}

void BM_MoveHeldEndHandle(benchmark::State& state) {
    SessionSliderModel model = makeModel(makeBusy());
    // Presses exactly where the end handle is drawn. The grab happens once, before the loop, so
    // only move() is timed.
    model.begin(model.x(model.end, WIDTH), WIDTH);
    if (model.drag != SessionSliderModel::Drag::end) state.SkipWithError("end handle not grabbed");
    double px = 200;
    for (auto _ : state) {
        // Alternates between 280 and 200, so no two moves in a row carry the same position.
        px = px == 200 ? 280 : 200;
        model.move(px, WIDTH);
        benchmark::DoNotOptimize(model.end);
    }
    targets(state, 0.5, model.busy.size());
}
BENCHMARK(BM_MoveHeldEndHandle)->Unit(benchmark::kMillisecond);

void BM_TapRelocation(benchmark::State& state) {
    SessionSliderModel model = makeModel(makeBusy());
    // A press away from both handles, on free time.
    double px = -1;
    for (double candidate = 20; candidate < WIDTH - 18; candidate += 1) {
        // The probe gets an empty busy list, which spares a copy of all the spans for each
        // candidate pixel. The free-time test below therefore reads the real model's list.
        SessionSliderModel probe(model.start, model.end, false, true, true, model.viewFrom, model.viewTo,
                                 model.earliest, model.horizon, {});
        probe.begin(candidate, WIDTH);
        const int64_t at = probe.armOrigin.at;
        // Spans are half-open: one from 10:00 to 10:05 covers 10:00 but not 10:05.
        const bool free = std::none_of(model.busy.begin(), model.busy.end(),
                                       [at](const TimeSpan& s) { return s.from <= at && at < s.to; });
        if (probe.drag == SessionSliderModel::Drag::arm && free) {
            px = candidate;
            break;
        }
    }
    if (px < 0) state.SkipWithError("no free press position");
    const int64_t start = model.start, end = model.end, viewFrom = model.viewFrom, viewTo = model.viewTo;
    for (auto _ : state) {
        // The tap moves the range, so range and view are put back first; otherwise later
        // iterations would start from a different state.
        model.start = start;
        model.end = end;
        model.viewFrom = viewFrom;
        model.viewTo = viewTo;
        model.begin(px, WIDTH);
        model.endGesture(px, WIDTH);
        benchmark::DoNotOptimize(model.start);
    }
    // The model still holds the result of the last tap, so an unchanged range means that the tap
    // was refused.
    if (model.start == start && model.end == end) state.SkipWithError("tap did not move the range");
    targets(state, 3.0, model.busy.size());
}
BENCHMARK(BM_TapRelocation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
