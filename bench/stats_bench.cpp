// Task-list statistics at the size of a heavy account: 2,000 tasks with
// 100,000 entries in all.

#include <benchmark/benchmark.h>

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

// What a snapshot refresh does: order the list and total today.
void BM_SortTasksAndTodayMs(benchmark::State& state) {
    const std::vector<HoravoTask> tasks = makeTasks();
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    std::vector<HoravoTask> sorted;
    for (auto _ : state) {
        // Copying the input (sortTasks takes it by value) and freeing the
        // last result stay out of the figure.
        state.PauseTiming();
        sorted.clear();
        std::vector<HoravoTask> copy = tasks;
        state.ResumeTiming();
        sorted = Analytics::sortTasks(std::move(copy), std::string_view("task-500"));
        benchmark::DoNotOptimize(sorted.data());
        benchmark::DoNotOptimize(Analytics::todayMs(tasks, now, calc));
    }
    state.counters["tasks"] = static_cast<double>(tasks.size());
    state.counters["entries"] = static_cast<double>(entryCount(tasks));
}
BENCHMARK(BM_SortTasksAndTodayMs)->Unit(benchmark::kMicrosecond);

void BM_StatsSummary(benchmark::State& state) {
    const std::vector<HoravoTask> tasks = makeTasks();
    const DayCalc calc = prague();
    const Date now = Date::fromMs(NOW_MS);
    const Analytics::Range range = state.range(0) == 0
                                       ? Analytics::range(Analytics::StatsRange::month, {}, {}, now, calc)
                                       : Analytics::range(Analytics::StatsRange::alltime, {}, {}, now, calc);
    for (auto _ : state) {
        auto summary = Analytics::statsSummary(tasks, range, calc);
        benchmark::DoNotOptimize(summary.dailyAverageMs);
    }
    state.SetLabel(state.range(0) == 0 ? "month" : "alltime");
    state.counters["entries"] = static_cast<double>(entryCount(tasks));
}
BENCHMARK(BM_StatsSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
