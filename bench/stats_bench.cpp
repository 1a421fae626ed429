// Task-list statistics at the size of a heavy account: 2,000 tasks with
// 100,000 entries in all.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kit/stats/Analytics.h"

namespace horavo {
namespace {

constexpr int TASKS = 2000;
constexpr int ENTRIES = 100000;
// Wednesday 15 May 2024, 10:00 UTC.
constexpr int64_t NOW_MS = 1715767200000;

DayCalc prague() {
    auto zone = TimeZone::named("Europe/Prague");
    return DayCalc(zone ? *zone : TimeZone::utc());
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
        const int64_t from = NOW_MS - static_cast<int64_t>(seed >> 33) % (200 * DAY_MS);
        HoravoTask& task = tasks[withEntries[static_cast<std::size_t>(e) % withEntries.size()]];
        task.events.push_back(TimeEvent{"e-" + std::to_string(e), Date::fromMs(from),
                                        Date::fromMs(from + 25 * MINUTE_MS), "work", task.id, std::nullopt,
                                        std::nullopt});
    }
    return tasks;
}

std::size_t entryCount(const std::vector<HoravoTask>& tasks) {
    std::size_t n = 0;
    for (const auto& t : tasks) n += t.events.size();
    return n;
}

using Clock = std::chrono::steady_clock;

// Page faults so far: on this kind of machine a first touch of fresh memory
// costs more than the work on it, so each figure shows how many it took.
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of this work: a bare loop that only sums the same entries'
// overlaps with the month, clamped as the statistics clamp them. Its time is
// the median of several runs, taken once per program.
double bareLoopSeconds(const std::vector<HoravoTask>& tasks, const Analytics::Range& month) {
    static const double seconds = [&] {
        const int64_t first = month.from->ms();
        const int64_t end = month.to->ms() + 1;
        std::vector<double> runs;
        for (int run = 0; run < 31; ++run) {
            const auto start = Clock::now();
            int64_t sum = 0;
            for (const HoravoTask& task : tasks) {
                for (const TimeEvent& event : task.events) sum += overlapMs(event.from.ms(), event.to.ms(), first, end);
            }
            benchmark::DoNotOptimize(sum);
            runs.push_back(secondsSince(start));
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }();
    return seconds;
}

// Each figure in ms beside its target and as a multiple of the bare loop.
void report(benchmark::State& state, double seconds, double best, long faults, double targetMs,
            const std::vector<HoravoTask>& tasks, const Analytics::Range& month) {
    const double perIteration = seconds / static_cast<double>(state.iterations());
    const double bare = bareLoopSeconds(tasks, month);
    state.counters["ms"] = perIteration * 1e3;
    state.counters["best_ms"] = best * 1e3;  // the quickest run: on a busy machine the steadiest figure
    state.counters["target_ms"] = targetMs;
    state.counters["bare_loop_ms"] = bare * 1e3;
    state.counters["x_bare_loop"] = perIteration / bare;
    state.counters["entries"] = static_cast<double>(entryCount(tasks));
    state.counters["page_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

Analytics::Range monthOf(const DayCalc& calc) {
    return Analytics::range(Analytics::StatsRange::month, {}, {}, Date::fromMs(NOW_MS), calc);
}

// What a snapshot refresh does: order the list and total today. Copying the
// input (sortTasks takes it by value) and freeing the last result stay out
// of the figure.
void BM_SortTasksAndTodayMs(benchmark::State& state) {
    const std::vector<HoravoTask> tasks = makeTasks();
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    double seconds = 0;
    double best = 1e9;
    long faults = 0;
    for (auto _ : state) {
        std::vector<HoravoTask> copy = tasks;
        const long faultsBefore = pageFaults();
        const auto start = Clock::now();
        auto sorted = Analytics::sortTasks(std::move(copy), std::string_view("task-500"));
        benchmark::DoNotOptimize(sorted.data());
        benchmark::DoNotOptimize(Analytics::todayMs(tasks, now, calc));
        const double took = secondsSince(start);
        faults += pageFaults() - faultsBefore;
        state.SetIterationTime(took);
        seconds += took;
        best = std::min(best, took);
    }
    report(state, seconds, best, faults, 1.5, tasks, monthOf(calc));
}
BENCHMARK(BM_SortTasksAndTodayMs)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The summary of the month (0) and of all time (1). The list is handed over
// as a snapshot refresh hands over the list withLive made; making that list
// and freeing the result stay out of the figure. With a third argument of 1
// the caller keeps its list, so the call copies every task into the totals.
void BM_StatsSummary(benchmark::State& state) {
    const std::vector<HoravoTask> tasks = makeTasks();
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const bool kept = state.range(1) != 0;
    const Analytics::Range range = state.range(0) == 0
                                       ? monthOf(calc)
                                       : Analytics::range(Analytics::StatsRange::alltime, {}, {}, now, calc);
    double seconds = 0;
    double best = 1e9;
    long faults = 0;
    for (auto _ : state) {
        std::vector<HoravoTask> copy;
        if (!kept) copy = tasks;
        const long faultsBefore = pageFaults();
        const auto start = Clock::now();
        auto summary = kept ? Analytics::statsSummary(tasks, range, calc)
                            : Analytics::statsSummary(std::move(copy), range, calc);
        benchmark::DoNotOptimize(summary.dailyAverageMs);
        const double took = secondsSince(start);
        faults += pageFaults() - faultsBefore;
        state.SetIterationTime(took);
        seconds += took;
        best = std::min(best, took);
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "month" : "alltime") + (kept ? ", list kept (copied)" : ", list handed over"));
    report(state, seconds, best, faults, 3, tasks, monthOf(calc));
}
BENCHMARK(BM_StatsSummary)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alltime", "kept"})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
