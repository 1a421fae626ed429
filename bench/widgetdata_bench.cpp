// Heat days of a widget snapshot at the size of a heavy account: 100,000
// entries over the last 365 days, folded into the last 188 days.
// Target: under 5 ms per call.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kit/widgetdata/WidgetHeat.h"

namespace horavo {
namespace {

constexpr int TASKS = 500;
constexpr int ENTRIES = 100000;
// Wednesday 15 May 2024, 10:00 UTC.
constexpr int64_t NOW_MS = 1715767200000;
constexpr double TARGET_MS = 5.0;

// Entries of 10 minutes to 10 hours starting anywhere in the last 365 days
// (so some cross midnight), dealt out over the tasks in turn.
std::vector<HoravoTask> heavyAccount() {
    std::mt19937_64 random(4242);
    std::uniform_int_distribution<int64_t> start(NOW_MS - 365 * DAY_MS, NOW_MS);
    std::uniform_int_distribution<int64_t> length(10 * MINUTE_MS, 10 * HOUR_MS);
    std::vector<HoravoTask> tasks(TASKS);
    for (int e = 0; e < ENTRIES; ++e) {
        HoravoTask& task = tasks[static_cast<std::size_t>(e % TASKS)];
        if (task.id.empty()) task.id = "task-" + std::to_string(e);
        const int64_t from = start(random);
        task.events.push_back(TimeEvent{"e-" + std::to_string(e), Date::fromMs(from), Date::fromMs(from + length(random)),
                                        "work", task.id, std::nullopt, std::nullopt});
    }
    return tasks;
}

void BM_MinutesPerDay(benchmark::State& state) {
    const std::vector<HoravoTask> tasks = heavyAccount();
    const DayCalc calc(TimeZone::named("Europe/Prague").value_or(TimeZone::utc()));
    const Date now = Date::fromMs(NOW_MS);
    for (auto _ : state) {
        auto days = WidgetHeat::minutesPerDay(tasks, now, WidgetHeat::days, calc);
        benchmark::DoNotOptimize(days.data());
    }
    state.counters["entries"] = ENTRIES;
    state.counters["days"] = static_cast<double>(WidgetHeat::days);
    state.counters["target_ms"] = TARGET_MS;
    state.SetLabel("target: under 5 ms per call");
}
BENCHMARK(BM_MinutesPerDay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
