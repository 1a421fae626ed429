// Chart computations at the size of a heavy account: 2,000 tasks with
// 100,000 entries of 25 minutes over the last 1,000 days, in Prague. Each
// benchmark also times the plain per-entry calendar walk on the same data
// too, checks that both agree, and reports the time, its target and the
// speed-up as counters (ms, best_ms, target_ms, literal_ms, ratio).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kit/stats/Breakdown.h"
#include "kit/stats/WeeklyHeatGrid.h"
#include "kit/stats/YearlyCalendarData.h"
#include "tests/kit/stats/LiteralCharts.h"

namespace horavo {
namespace {

constexpr int TASKS = 2000;
constexpr int ENTRIES = 100000;
constexpr int64_t SPREAD_DAYS = 1000;
// Wednesday 15 May 2024, 10:00 UTC.
constexpr int64_t NOW_MS = 1715767200000;

DayCalc prague() {
    auto zone = TimeZone::named("Europe/Prague");
    return DayCalc(zone ? *zone : TimeZone::utc());
}

const std::vector<HoravoTask>& tasks() {
    static const std::vector<HoravoTask> made = [] {
        std::vector<HoravoTask> out(TASKS);
        for (int i = 0; i < TASKS; ++i) {
            out[i].id = "task-" + std::to_string(i);
            out[i].name = "Task " + std::to_string(i);
        }
        uint64_t seed = 12345;
        for (int e = 0; e < ENTRIES; ++e) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const int64_t from = NOW_MS - static_cast<int64_t>(seed >> 16) % (SPREAD_DAYS * DAY_MS);
            HoravoTask& task = out[static_cast<std::size_t>(e) % TASKS];
            task.events.push_back(TimeEvent{"e-" + std::to_string(e), Date::fromMs(from),
                                            Date::fromMs(from + 25 * MINUTE_MS), "work", task.id, std::nullopt,
                                            std::nullopt});
        }
        return out;
    }();
    return made;
}

template <class F>
double millisecondsOf(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The literal walk's best of up to three runs (fewer when it is slow): the
// machine is shared, and the best run is the steadiest estimate of its cost.
template <class Slow>
double literalMilliseconds(Slow&& slow) {
    double best = 0;
    double spent = 0;
    for (int run = 0; run < 3 && spent < 3000; ++run) {
        const double ms = millisecondsOf([&] { benchmark::DoNotOptimize(slow()); });
        best = run == 0 ? ms : std::min(best, ms);
        spent += ms;
    }
    return best;
}

// Times the real computation in the benchmark loop and reports its mean
// and best time beside its target, the literal walk's best time and the
// ratio of the best times.
template <class Fast>
void timeAgainst(benchmark::State& state, double targetMs, double literalMs, Fast&& fast) {
    double total = 0;
    double best = 0;
    for (auto _ : state) {
        // Freeing the result stays out of the figure, as it does for the literal walk.
        std::optional<decltype(fast())> kept;
        const double ms = millisecondsOf([&] { kept.emplace(fast()); });
        benchmark::DoNotOptimize(kept);
        state.PauseTiming();
        kept.reset();
        state.ResumeTiming();
        best = total == 0 ? ms : std::min(best, ms);
        total += ms;
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
    state.counters["best_ms"] = best;
    state.counters["target_ms"] = targetMs;
    state.counters["literal_ms"] = literalMs;
    state.counters["ratio"] = literalMs / best;
}

bool sameRows(const std::vector<Analytics::BreakdownRow>& a, const std::vector<Analytics::BreakdownRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].date != b[i].date || a[i].slices != b[i].slices ||
            a[i].totalMs != b[i].totalMs || a[i].detail != b[i].detail) {
            return false;
        }
    }
    return true;
}

void BM_WeeklyHeatGridBuild(benchmark::State& state) {
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const double literalMs = literalMilliseconds([&] { return literal::heatBuild(tasks(), now, 1000, calc); });
    const WeeklyHeatGrid slow = literal::heatBuild(tasks(), now, 1000, calc);
    const WeeklyHeatGrid fast = WeeklyHeatGrid::build(tasks(), now, 1000, calc);
    if (fast.eventsByDay != slow.eventsByDay || fast.grid != slow.grid || fast.maxMinutes != slow.maxMinutes) {
        state.SkipWithError("the heat grid differs from the literal walk");
        return;
    }
    timeAgainst(state, 70, literalMs, [&] { return WeeklyHeatGrid::build(tasks(), now, 1000, calc); });
}
BENCHMARK(BM_WeeklyHeatGridBuild)->Unit(benchmark::kMillisecond);

void BM_YearlyCalendarFromTasks(benchmark::State& state) {
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const double literalMs = literalMilliseconds([&] { return literal::yearFromTasks(tasks(), now, calc); });
    const YearlyCalendarData slow = literal::yearFromTasks(tasks(), now, calc);
    const YearlyCalendarData fast = YearlyCalendarData::fromTasks(tasks(), now, calc);
    if (fast.grid != slow.grid || fast.dayTaskMinutes != slow.dayTaskMinutes || fast.weeks != slow.weeks) {
        state.SkipWithError("the year calendar differs from the literal walk");
        return;
    }
    timeAgainst(state, 50, literalMs, [&] { return YearlyCalendarData::fromTasks(tasks(), now, calc); });
}
BENCHMARK(BM_YearlyCalendarFromTasks)->Unit(benchmark::kMillisecond);

// Arg 0: all time (weekly rows over 1,000 days); 1: the current month (daily rows).
void BM_Breakdown(benchmark::State& state) {
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const bool month = state.range(0) == 1;
    const Analytics::Range range = Analytics::range(
        month ? Analytics::StatsRange::month : Analytics::StatsRange::alltime, {}, {}, now, calc);
    const std::vector<std::string> top = {"task-1", "task-20", "task-300", "task-1999", "task-77"};
    std::vector<Analytics::BreakdownRow> slow;
    const double literalMs = literalMilliseconds([&] {
        slow = literal::breakdown(tasks(), range, top, now, calc);
        return slow.size();
    });
    const auto fast = Analytics::breakdown(tasks(), range, top, now, calc);
    if (!sameRows(fast, slow)) {
        state.SkipWithError("the chart rows differ from the day-by-task walk");
        return;
    }
    state.SetLabel(month ? "month" : "alltime");
    timeAgainst(state, 25, literalMs, [&] { return Analytics::breakdown(tasks(), range, top, now, calc); });
}
BENCHMARK(BM_Breakdown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
