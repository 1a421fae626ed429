// The timer engine's persistence: a commit's encode-and-save and a load
// (read and decode) through DefaultsTimerStore, with 1, 100 and 1,000 queued
// operations, on the SQLite suite and, to separate the JSON work from the
// database, on the in-memory suite; and a tap on a shared store (one update:
// read, decode, append, encode, write) with the suite's synced commits beside
// commits that are not synced. Times are per operation, in microseconds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"

namespace horavo {
namespace {

TimerEngineState stateWithQueue(int64_t count) {
    auto state = TimerEngineState::empty("user-0123456789", 1700000000000);
    state.running = RunningTimer{"task-0123456789abcdef", 1700000000000, true};
    for (int64_t i = 0; i < count; ++i) {
        const std::string id = newTimerOpId();
        const std::string task = "task-" + std::to_string(i % 37);
        switch (i % 3) {
            case 0: state.queue.push_back(TimerOp::switchTo(id, task, 1700000000000 + i)); break;
            case 1: state.queue.push_back(TimerOp::stop(id, task, 1700000000000 + i, 1699999990000 + i)); break;
            default: state.queue.push_back(TimerOp::adjustStart(id, task, 1699999000000 + i)); break;
        }
    }
    return state;
}

class Suites {
public:
    Suites() {
        std::string pattern = (std::filesystem::temp_directory_path() / "horavo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir_ = pattern;
        sqlite_ = SQLiteDefaultsSuite::open(dir_ / "bench.sqlite");
        unsynced_ = SQLiteDefaultsSuite::open(dir_ / "unsynced.sqlite", nullptr, SQLiteDefaultsSuite::Synchronous::normal);
    }
    ~Suites() {
        sqlite_.reset();
        unsynced_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::shared_ptr<DefaultsSuite> get(bool sqlite) {
        if (sqlite) return sqlite_;
        return std::make_shared<InMemoryDefaultsSuite>();
    }
    // The SQLite suite as the widgets open it (synchronous=FULL), or one whose
    // commits are not synced (NORMAL).
    std::shared_ptr<DefaultsSuite> sqlite(bool synced) { return synced ? sqlite_ : unsynced_; }

private:
    std::filesystem::path dir_;
    std::shared_ptr<DefaultsSuite> sqlite_;
    std::shared_ptr<DefaultsSuite> unsynced_;
};

Suites& suites() {
    static Suites instance;
    return instance;
}

void label(benchmark::State& bench, bool sqlite, const TimerEngineState& state) {
    bench.SetLabel(std::string(sqlite ? "SQLite suite" : "in-memory suite") + ", " +
                   std::to_string(encodeTimerEngineState(state).size()) + " bytes of JSON");
    bench.counters["queued"] = static_cast<double>(state.queue.size());
}

// The store of the benchmark's suite (its second argument), or none.
std::optional<DefaultsTimerStore> storeFor(benchmark::State& bench) {
    auto suite = suites().get(bench.range(1) != 0);
    if (!suite) {
        bench.SkipWithError("no suite");
        return std::nullopt;
    }
    return DefaultsTimerStore(suite, TIMER_ENGINE_STATE_KEY);
}

void BM_Commit(benchmark::State& bench) {
    const bool sqlite = bench.range(1) != 0;
    auto store = storeFor(bench);
    if (!store) return;
    auto state = stateWithQueue(bench.range(0));
    for (auto _ : bench) {
        ++state.updatedAt;
        store->save(state);
    }
    label(bench, sqlite, state);
}

void BM_Load(benchmark::State& bench) {
    const bool sqlite = bench.range(1) != 0;
    auto store = storeFor(bench);
    if (!store) return;
    const auto state = stateWithQueue(bench.range(0));
    store->save(state);
    for (auto _ : bench) {
        auto loaded = store->load();
        if (!loaded || loaded->queue.size() != state.queue.size()) {
            bench.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
    label(bench, sqlite, state);
}

// A tap as the engine makes it on a shared store: one update of the stored
// state that appends an operation (and drops the oldest, to keep the size).
void BM_Tap(benchmark::State& bench) {
    const bool synced = bench.range(1) != 0;
    auto suite = suites().sqlite(synced);
    if (!suite) {
        bench.SkipWithError("no suite");
        return;
    }
    DefaultsTimerStore store(suite, TIMER_ENGINE_STATE_KEY);
    const auto state = stateWithQueue(bench.range(0));
    store.save(state);
    int64_t at = 1800000000000;
    for (auto _ : bench) {
        const bool written = store.update([&](std::optional<TimerEngineState>& stored) {
            if (!stored) return false;
            stored->queue.erase(stored->queue.begin());
            stored->queue.push_back(TimerOp::switchTo(newTimerOpId(), "task-7", ++at));
            return true;
        });
        if (!written) {
            bench.SkipWithError("update failed");
            break;
        }
    }
    bench.SetLabel(std::string(synced ? "synchronous=FULL" : "synchronous=NORMAL") + ", " +
                   std::to_string(encodeTimerEngineState(state).size()) + " bytes of JSON");
}

BENCHMARK(BM_Commit)->ArgsProduct({{1, 100, 1000}, {1, 0}})->ArgNames({"ops", "sqlite"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->ArgsProduct({{1, 100, 1000}, {1, 0}})->ArgNames({"ops", "sqlite"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tap)->Args({1, 1})->Args({1, 0})->Args({100, 1})->Args({100, 0})->ArgNames({"ops", "synced"})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
