// The team race at a large replay: 100,000 tracked intervals of 100 members.
// Targets: mergeIntervals <= 20 ms; one totalsAt over the result <= 1 ms (a
// replay calls it every frame).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kit/stats/Race.h"
#include "platform/text/CurrentLocale.h"

namespace horavo {
namespace {

constexpr int USERS = 100;
constexpr int EVENTS = 100000;
// Monday 3 March 2025, 00:00 UTC; the race spans four weeks.
constexpr int64_t RANGE_START = 1740960000000;
constexpr int64_t RANGE_MS = 28 * DAY_MS;

struct Data {
    std::vector<RaceResponse::User> users;
    std::vector<RaceResponse::Event> events;
};

// Intervals of 5 to 95 minutes at random moments of the range, some
// overlapping, dealt out over the members in no particular order.
Data makeData() {
    Data data;
    for (int u = 0; u < USERS; ++u) {
        data.users.push_back(RaceResponse::User{"user-" + std::to_string(u), "Member " + std::to_string(u % 37),
                                                u % 3 == 0 ? std::optional<std::string>("#123456") : std::nullopt});
    }
    uint64_t seed = 777;
    for (int e = 0; e < EVENTS; ++e) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t from = RANGE_START + static_cast<int64_t>((seed >> 11) % RANGE_MS);
        const int64_t length = (5 + static_cast<int64_t>((seed >> 3) % 91)) * MINUTE_MS;
        data.events.push_back(
            RaceResponse::Event{data.users[(seed >> 40) % USERS].id, from, from + length});
    }
    return data;
}

void targets(benchmark::State& state, double targetMs) {
    state.counters["target_ms"] = targetMs;
    state.SetLabel("target <= " + std::to_string(targetMs).substr(0, 4) + " ms");
}

void BM_MergeIntervals(benchmark::State& state) {
    const Data data = makeData();
    for (auto _ : state) {
        auto merged = Race::mergeIntervals(data.events);
        benchmark::DoNotOptimize(merged.size());
    }
    state.counters["events"] = static_cast<double>(data.events.size());
    targets(state, 20);
}
BENCHMARK(BM_MergeIntervals)->Unit(benchmark::kMillisecond);

void BM_TotalsAt(benchmark::State& state) {
    text::setLocaleProvider([] { return std::string("en_US"); });
    const Data data = makeData();
    const Race::MergedIntervals merged = Race::mergeIntervals(data.events);
    std::size_t intervals = 0;
    for (const auto& [id, list] : merged) intervals += list.size();
    int64_t at = RANGE_START;
    for (auto _ : state) {
        // A replay frame: a moment that moves on every call.
        at = at >= RANGE_START + RANGE_MS ? RANGE_START : at + 7 * HOUR_MS;
        auto rows = Race::totalsAt(merged, data.users, RANGE_START, at);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["intervals"] = static_cast<double>(intervals);
    targets(state, 1);
    text::setLocaleProvider({});
}
BENCHMARK(BM_TotalsAt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
