// Task-list statistics at the size of a heavy account: 2,000 tasks with
// 100,000 entries in all, and one hostile entry from the year 1 to 2025.
//
// Every figure is the quickest of its runs (on a shared, loaded machine the
// steadiest one) beside its reference measured in the same runs, as a
// ratio: for the list statistics the bare loop, the loop that only sums
// the same entries' clamped overlaps with the month; for the hostile entry
// the same statistic of ordinary data, per output column or row.
// alloc_kb is what one call allocates: copying the entries would be more
// than 100,000 x sizeof(TimeEvent).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kit/model/TaskGroup.h"
#include "kit/stats/Analytics.h"
#include "kit/stats/Breakdown.h"
#include "kit/stats/WeeklyHeatGrid.h"
#include "kit/stats/YearlyCalendarData.h"

// Bytes allocated so far, for alloc_kb.
namespace {
std::atomic<std::size_t> allocatedBytes{0};
}  // namespace

void* operator new(std::size_t size) {
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace horavo {
namespace {

constexpr int TASKS = 2000;
constexpr int ENTRIES = 100000;
// Wednesday 15 May 2024, 10:00 UTC.
constexpr int64_t NOW_MS = 1715767200000;
// 0001-01-01T00:00:00Z and 2025-01-01T00:00:00Z.
constexpr int64_t YEAR_1_MS = -62135596800000;
constexpr int64_t YEAR_2025_MS = 1735689600000;

DayCalc prague() {
    auto zone = TimeZone::named("Europe/Prague");
    return DayCalc(zone ? *zone : TimeZone::utc());
}

TimeEvent entry(int e, const HoravoTask& task, int64_t from, int64_t to) {
    return TimeEvent{"e-" + std::to_string(e), Date::fromMs(from), Date::fromMs(to), "work", task.id, std::nullopt,
                     std::nullopt};
}

// Entries of 25 minutes spread over the last 200 days, some of them today,
// dealt out over the tasks; every tenth task hidden, every 97th without entries.
std::vector<HoravoTask> makeTasks() {
    std::vector<HoravoTask> tasks(TASKS);
    std::vector<std::size_t> withEntries;
    for (int i = 0; i < TASKS; ++i) {
        tasks[i].id = "task-" + std::to_string(i);
        tasks[i].name = "Task " + std::to_string(i);
        tasks[i].hidden = i % 10 == 9;
        if (i % 97 != 0) withEntries.push_back(static_cast<std::size_t>(i));
    }
    uint64_t seed = 12345;
    for (int e = 0; e < ENTRIES; ++e) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t from = NOW_MS - static_cast<int64_t>((seed >> 11) % static_cast<uint64_t>(200 * DAY_MS));
        HoravoTask& task = tasks[withEntries[static_cast<std::size_t>(e) % withEntries.size()]];
        task.events.push_back(entry(e, task, from, from + 25 * MINUTE_MS));
    }
    return tasks;
}

// The ordinary list with one more task holding the hostile entry.
std::vector<HoravoTask> withHostile(std::vector<HoravoTask> tasks) {
    HoravoTask hostile{"hostile", "Hostile"};
    hostile.events.push_back(entry(-1, hostile, YEAR_1_MS, YEAR_2025_MS));
    tasks.push_back(std::move(hostile));
    return tasks;
}

// A long ordinary history: 25 minutes every day for 40 years, over 20 tasks.
std::vector<HoravoTask> longHistory() {
    std::vector<HoravoTask> tasks(20);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].id = "long-" + std::to_string(i);
        tasks[i].name = "Long " + std::to_string(i);
    }
    const int days = 40 * 365;
    for (int d = 0; d < days; ++d) {
        HoravoTask& task = tasks[static_cast<std::size_t>(d) % tasks.size()];
        const int64_t from = NOW_MS - static_cast<int64_t>(days - d) * DAY_MS;
        task.events.push_back(entry(d, task, from, from + 25 * MINUTE_MS));
    }
    return tasks;
}

const std::vector<HoravoTask>& ordinary() {
    static const std::vector<HoravoTask> tasks = makeTasks();
    return tasks;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

Analytics::Range monthOf(const DayCalc& calc) {
    return Analytics::range(Analytics::StatsRange::month, {}, {}, Date::fromMs(NOW_MS), calc);
}

// The floor of every list statistic: only the entries' clamped overlaps with the month.
double bareLoopSeconds(const std::vector<HoravoTask>& tasks, const Analytics::Range& month) {
    const int64_t first = month.from->ms();
    const int64_t end = month.to->ms() + 1;
    const auto start = Clock::now();
    int64_t sum = 0;
    for (const HoravoTask& task : tasks) {
        for (const TimeEvent& event : task.events) sum += overlapMs(event.from.ms(), event.to.ms(), first, end);
    }
    benchmark::DoNotOptimize(sum);
    return secondsSince(start);
}

// Each iteration runs the bare loop and then the statistic: prepare() makes
// its input outside the timing (a copy to hand over, or nothing), run(input)
// is timed, and its result and what is left of the input are freed outside
// the timing, as they are the caller's.
template <class Prepare, class Run>
void againstBareLoop(benchmark::State& state, Prepare prepare, Run run) {
    const std::vector<HoravoTask>& tasks = ordinary();
    const Analytics::Range month = monthOf(prague());
    double best = 1e9;
    double bare = 1e9;
    double sum = 0;
    long faults = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bare = std::min(bare, bareLoopSeconds(tasks, month));
        auto input = prepare();
        const long faultsBefore = pageFaults();
        const std::size_t bytesBefore = allocatedBytes.load();
        const auto start = Clock::now();
        auto result = run(input);
        benchmark::DoNotOptimize(result);
        const double took = secondsSince(start);
        bytes += allocatedBytes.load() - bytesBefore;
        faults += pageFaults() - faultsBefore;
        state.SetIterationTime(took);
        sum += took;
        best = std::min(best, took);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["best_ms"] = best * 1e3;
    state.counters["bare_loop_ms"] = bare * 1e3;
    state.counters["x_bare_loop"] = best / bare;
    state.counters["mean_ms"] = sum / n * 1e3;
    state.counters["alloc_kb"] = static_cast<double>(bytes) / n / 1024;
    state.counters["page_faults"] = static_cast<double>(faults) / n;
}

struct Nothing {};

// The summary of the month or of all time, the list kept by the caller or
// handed over (a copy, sharing the entries, made outside the timing). Handed
// over, the copy goes either into a list the caller reuses, or into a fresh
// list each call. The call does the same work in both; what differs is the
// heap it meets: once the caller drops a fresh list and the summary, glibc
// gives their 1.3 MB back to the system, and the summary's 640 KB of totals
// come as new pages again (page_faults). That is the caller's freeing, not
// the call's, so the target is read on the reused list; the fresh-list
// figure shows what the page faults add.
void BM_StatsSummary(benchmark::State& state) {
    const DayCalc calc = prague();
    const bool alltime = state.range(0) != 0;
    const int64_t list = state.range(1);  // 0 kept, 1 handed over in a reused list, 2 in a fresh list
    const Analytics::Range range =
        alltime ? Analytics::range(Analytics::StatsRange::alltime, {}, {}, Date::fromMs(NOW_MS), calc) : monthOf(calc);
    const auto& tasks = ordinary();
    const auto handOver = [&](std::vector<HoravoTask>& input) { return Analytics::statsSummary(std::move(input), range, calc); };
    std::vector<HoravoTask> reused;
    if (list == 0) {
        againstBareLoop(state, [] { return Nothing{}; },
                        [&](Nothing&) { return Analytics::statsSummary(tasks, range, calc); });
    } else if (list == 1) {
        // Copy-assigned over the tasks the last call left moved-from.
        againstBareLoop(state, [&] { reused = tasks; return &reused; },
                        [&](std::vector<HoravoTask>* input) { return handOver(*input); });
    } else {
        againstBareLoop(state, [&] { return tasks; }, handOver);
    }
    const char* how[] = {", list kept", ", list handed over (reused list)", ", list handed over (fresh list)"};
    state.SetLabel(std::string(alltime ? "alltime" : "month") + how[list] +
                   (list == 2 ? "; page faults from the caller's freeing, see note" : "; target x_bare_loop <= 2"));
}
BENCHMARK(BM_StatsSummary)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"alltime", "list"})->UseManualTime()
    ->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// What a snapshot refresh does: order the list and total today (two walks).
void BM_SortTasksAndTodayMs(benchmark::State& state) {
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const bool kept = state.range(0) != 0;
    const auto& tasks = ordinary();
    if (kept) {
        againstBareLoop(state, [] { return Nothing{}; }, [&](Nothing&) {
            auto sorted = Analytics::sortTasks(tasks, std::string_view("task-500"));
            return std::make_pair(std::move(sorted), Analytics::todayMs(tasks, now, calc));
        });
    } else {
        againstBareLoop(state, [&] { return tasks; }, [&](std::vector<HoravoTask>& list) {
            const int64_t today = Analytics::todayMs(list, now, calc);
            return std::make_pair(Analytics::sortTasks(std::move(list), std::string_view("task-500")), today);
        });
    }
    state.SetLabel(std::string(kept ? "list kept" : "list handed over") + "; target x_bare_loop <= 2.5");
}
BENCHMARK(BM_SortTasksAndTodayMs)->Arg(1)->Arg(0)->ArgName("kept")->UseManualTime()->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// The chart and report statistics over the same kept list.
void BM_Breakdown(benchmark::State& state) {
    const DayCalc calc = prague();
    const Analytics::Range month = monthOf(calc);
    const std::vector<std::string> top = {"task-1", "task-2", "task-3", "task-4", "task-5"};
    againstBareLoop(state, [] { return Nothing{}; }, [&](Nothing&) {
        return Analytics::breakdown(ordinary(), month, top, Date::fromMs(NOW_MS), calc);
    });
    state.SetLabel("month, list kept");
}
BENCHMARK(BM_Breakdown)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_GroupTotals(benchmark::State& state) {
    // 50 groups of 40 tasks each.
    std::vector<TaskGroup> groups;
    for (int g = 0; g < 50; ++g) {
        std::vector<std::string> ids;
        for (int i = 0; i < 40; ++i) ids.push_back("task-" + std::to_string(g * 40 + i));
        groups.emplace_back("g-" + std::to_string(g), "Group " + std::to_string(g), std::nullopt, std::move(ids));
    }
    againstBareLoop(state, [] { return Nothing{}; },
                    [&](Nothing&) { return Analytics::groupTotals(groups, ordinary()); });
    state.SetLabel("50 groups of 40 tasks, list kept");
}
BENCHMARK(BM_GroupTotals)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_HeatGrid7Days(benchmark::State& state) {
    const DayCalc calc = prague();
    againstBareLoop(state, [] { return Nothing{}; },
                    [&](Nothing&) { return WeeklyHeatGrid::build(ordinary(), Date::fromMs(NOW_MS), 7, calc); });
    state.SetLabel("list kept");
}
BENCHMARK(BM_HeatGrid7Days)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_YearCalendar(benchmark::State& state) {
    const DayCalc calc = prague();
    againstBareLoop(state, [] { return Nothing{}; },
                    [&](Nothing&) { return YearlyCalendarData::fromTasks(ordinary(), Date::fromMs(NOW_MS), calc); });
    state.SetLabel("list kept");
}
BENCHMARK(BM_YearCalendar)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The hostile entry beside ordinary data: the 7-day heat grid of the list
// with it (target: under 1 ms), beside the same grid of the list without it.
void BM_HostileHeatGrid7Days(benchmark::State& state) {
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const std::vector<HoravoTask> hostile = withHostile(ordinary());
    const std::vector<HoravoTask> alone = withHostile({});
    double best = 1e9;
    double bestAlone = 1e9;
    double reference = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(WeeklyHeatGrid::build(ordinary(), now, 7, calc));
        reference = std::min(reference, secondsSince(start));
        start = Clock::now();
        benchmark::DoNotOptimize(WeeklyHeatGrid::build(alone, now, 7, calc));
        bestAlone = std::min(bestAlone, secondsSince(start));
        start = Clock::now();
        auto grid = WeeklyHeatGrid::build(hostile, now, 7, calc);
        const double took = secondsSince(start);
        benchmark::DoNotOptimize(grid);
        state.SetIterationTime(took);
        best = std::min(best, took);
    }
    state.counters["best_ms"] = best * 1e3;
    state.counters["target_ms"] = 1.0;
    state.counters["hostile_alone_ms"] = bestAlone * 1e3;
    state.counters["ordinary_ms"] = reference * 1e3;
    state.SetLabel("ordinary list + the hostile entry; target best_ms < 1");
}
BENCHMARK(BM_HostileHeatGrid7Days)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Statistics whose span follows the data, per output column or row: the
// ordinary list with the hostile entry (over 105,000 week columns or rows),
// beside the ordinary list (about 30) and a long ordinary history (40 years
// of daily entries, about 2,100). Target: per_unit_us at most 2x either.
template <class Make, class Units>
void perUnit(benchmark::State& state, Make make, Units units) {
    const std::vector<HoravoTask> hostile = withHostile(ordinary());
    const std::vector<HoravoTask> history = longHistory();
    double best = 1e9;
    double bestOrdinary = 1e9;
    double bestHistory = 1e9;
    double hostileUnits = 0;
    double ordinaryUnits = 0;
    double historyUnits = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto out = make(ordinary());
            ordinaryUnits = units(out);
            bestOrdinary = std::min(bestOrdinary, secondsSince(start) / ordinaryUnits);
        }
        start = Clock::now();
        {
            auto out = make(history);
            historyUnits = units(out);
            bestHistory = std::min(bestHistory, secondsSince(start) / historyUnits);
        }
        const std::size_t bytesBefore = allocatedBytes.load();
        start = Clock::now();
        auto out = make(hostile);
        const double took = secondsSince(start);
        bytes = allocatedBytes.load() - bytesBefore;
        hostileUnits = units(out);
        state.SetIterationTime(took);
        best = std::min(best, took / hostileUnits);
    }
    state.counters["per_unit_us"] = best * 1e6;
    state.counters["units"] = hostileUnits;
    state.counters["ordinary_per_unit_us"] = bestOrdinary * 1e6;
    state.counters["ordinary_units"] = ordinaryUnits;
    state.counters["history_per_unit_us"] = bestHistory * 1e6;
    state.counters["history_units"] = historyUnits;
    state.counters["x_ordinary"] = best / bestOrdinary;
    state.counters["x_history"] = best / bestHistory;
    state.counters["alloc_mb"] = static_cast<double>(bytes) / 1048576;
}

void BM_HostileYearCalendar(benchmark::State& state) {
    const DayCalc calc = prague();
    perUnit(
        state,
        [&](const std::vector<HoravoTask>& tasks) {
            return YearlyCalendarData::fromTasks(tasks, Date::fromMs(NOW_MS), calc);
        },
        [](const YearlyCalendarData& out) { return static_cast<double>(out.weeks.size()); });
    state.SetLabel("per week column; target x_ordinary, x_history <= 2");
}
BENCHMARK(BM_HostileYearCalendar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostileBreakdown(benchmark::State& state) {
    const DayCalc calc = prague();
    const Analytics::Range alltime =
        Analytics::range(Analytics::StatsRange::alltime, {}, {}, Date::fromMs(NOW_MS), calc);
    const std::vector<std::string> top = {"task-1", "task-2", "task-3", "task-4", "hostile"};
    perUnit(
        state,
        [&](const std::vector<HoravoTask>& tasks) {
            return Analytics::breakdown(tasks, alltime, top, Date::fromMs(NOW_MS), calc);
        },
        [](const std::vector<Analytics::BreakdownRow>& out) { return static_cast<double>(out.size()); });
    state.SetLabel("unbounded, per row; target x_ordinary, x_history <= 2");
}
BENCHMARK(BM_HostileBreakdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
