// JSON throughput: simdjson's raw DOM parse beside JSONValue (parse and
// encode) and the record codec (a ~17 MB task list decoded into records).
// The record decode is meant to reach at least a third of the raw parse.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/model/HoravoJSON.h"
#include "kit/model/ISODate.h"
#include "kit/model/JSONValue.h"

namespace horavo {
namespace {

// Records shaped like the server's tasks and time entries.
struct BenchEvent {
    std::string id;
    Date from;
    Date to;
    std::string name;
    std::string taskId;
    std::optional<std::string> paymentRecordId;
    std::optional<double> paidAmount;
    static constexpr auto fields = std::tuple{
        field("id", &BenchEvent::id),
        field("from", &BenchEvent::from),
        field("to", &BenchEvent::to),
        field("name", &BenchEvent::name),
        field("taskId", &BenchEvent::taskId),
        optional("paymentRecordId", &BenchEvent::paymentRecordId),
        optional("paidAmount", &BenchEvent::paidAmount),
    };
};

struct BenchGroupRef {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    static constexpr auto fields = std::tuple{
        field("id", &BenchGroupRef::id),
        field("name", &BenchGroupRef::name),
        optional("color", &BenchGroupRef::color),
    };
};

struct BenchTask {
    std::string id;
    std::string name;
    bool hidden = false;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;
    std::optional<std::string> userId;
    std::optional<std::string> taskGroupId;
    std::vector<BenchEvent> events;
    std::optional<BenchGroupRef> taskGroup;
    static constexpr auto fields = std::tuple{
        field("id", &BenchTask::id),
        field("name", &BenchTask::name),
        defaulted("hidden", &BenchTask::hidden),
        optional("createdAt", &BenchTask::createdAt),
        optional("updatedAt", &BenchTask::updatedAt),
        optional("userId", &BenchTask::userId),
        optional("taskGroupId", &BenchTask::taskGroupId),
        defaulted("events", &BenchTask::events),
        optional("taskGroup", &BenchTask::taskGroup),
    };
};

std::string uuid(uint64_t n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-a%03llx-%012llx", static_cast<unsigned long long>(n * 2654435761u),
                  static_cast<unsigned long long>(n & 0xffff), static_cast<unsigned long long>(n % 4096),
                  static_cast<unsigned long long>((n * 7) % 4096), static_cast<unsigned long long>(n * 11400714819323198485ull >> 16));
    return buf;
}

// A task list of about 17 MB as the server sends it.
const std::string& taskList() {
    static const std::string json = [] {
        std::vector<BenchTask> tasks;
        uint64_t n = 1;
        int64_t t = 1700000000000;
        std::size_t size = 0;
        while (size < 17u * 1000 * 1000) {
            BenchTask task;
            task.id = uuid(n++);
            task.name = "Task number " + std::to_string(n) + " \xe2\x80\x94 client work";
            task.hidden = n % 13 == 0;
            task.createdAt = Date::fromMs(t);
            task.updatedAt = Date::fromMs(t + 86400000);
            task.userId = uuid(7);
            if (n % 3) {
                task.taskGroupId = uuid(n % 17);
                task.taskGroup = BenchGroupRef{*task.taskGroupId, "Group " + std::to_string(n % 17), "#3a7bd5"};
            }
            for (int e = 0; e < 24; ++e) {
                BenchEvent event{uuid(n++), Date::fromMs(t), Date::fromMs(t + 1800000 + e * 1000), "Session " + std::to_string(e),
                                 task.id, std::nullopt, std::nullopt};
                if (e % 4 == 0) {
                    event.paymentRecordId = uuid(n * 3);
                    event.paidAmount = 125.5 + e;
                }
                t += 3600000;
                task.events.push_back(std::move(event));
            }
            size += HoravoJSON::encoder().encode(task).size() + 1;
            tasks.push_back(std::move(task));
        }
        // Read in place by the parser, as a reply body reserved with padding.
        std::string text = HoravoJSON::encoder().encode(tasks);
        text.reserve(text.size() + JSON_PADDING);
        return text;
    }();
    return json;
}

// simdjson's raw DOM parse of the same bytes in a loop of its own (reused
// parser, padded input): the reference, measured right before each benchmark
// so that both see the same machine load.
double rawSimdjsonSecondsPerParse() {
    const simdjson::padded_string padded(taskList());
    simdjson::dom::parser parser;
    std::vector<double> runs;
    for (int i = 0; i < 25; ++i) {
        const auto start = std::chrono::steady_clock::now();
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) std::abort();
        benchmark::DoNotOptimize(root);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (i >= 5) runs.push_back(took.count());  // the first ones warm up
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Runs `work` once per iteration, timing only `work` (results are dropped
// outside the timed part), and reports its MB/s beside simdjson's raw parse.
template <class Work>
void measure(benchmark::State& state, std::size_t bytes, double targetShare, Work work) {
    const double referenceSeconds = rawSimdjsonSecondsPerParse();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            auto result = work();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            benchmark::DoNotOptimize(result);
            state.SetIterationTime(took.count());
            seconds += took.count();
        }
        // glibc defers part of freeing the result to the next large
        // allocation; make that happen here, with the untimed freeing.
        benchmark::DoNotOptimize(std::make_unique<char[]>(4096).get());
    }
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["MB/s"] = static_cast<double>(bytes) / perIteration / 1e6;
    state.counters["simdjson_raw_MB/s"] = static_cast<double>(bytes) / referenceSeconds / 1e6;
    state.counters["share"] = referenceSeconds / perIteration;
    char label[96];
    if (targetShare > 0)
        std::snprintf(label, sizeof label, "%.1f MB; share of simdjson's raw DOM parse, target >= %.2f",
                      bytes / 1e6, targetShare);
    else
        std::snprintf(label, sizeof label, "%.1f MB", bytes / 1e6);
    state.SetLabel(label);
}

// The task list read into records: parse and decode; dropping the records is
// the caller's business and is not timed.
void BM_RecordDecodeTaskList(benchmark::State& state) {
    const std::string& json = taskList();
    measure(state, json.size(), 1.0 / 3.0,
            [&] { return HoravoJSON::decoder().decode<std::vector<BenchTask>>(json); });
}

// The same with the previous result freed inside the timed part.
void BM_RecordDecodeTaskListWithFree(benchmark::State& state) {
    const std::string& json = taskList();
    std::vector<BenchTask> tasks;
    measure(state, json.size(), 0, [&] {
        tasks = HoravoJSON::decoder().decode<std::vector<BenchTask>>(json);
        return tasks.size();
    });
}

// A body without spare capacity is copied before parsing.
void BM_RecordDecodeTaskListUnpadded(benchmark::State& state) {
    const std::string_view json = taskList();
    measure(state, json.size(), 0,
            [&] { return HoravoJSON::decoder().decode<std::vector<BenchTask>>(json); });
}

void BM_JSONValueParse(benchmark::State& state) {
    const std::string& json = taskList();
    measure(state, json.size(), 0, [&] { return JSONValue::parse(json); });
}

// The same list ending in one integer beyond 64 bits: such documents are
// read a second time with that integer as a double.
void BM_JSONValueParseWithABigInteger(benchmark::State& state) {
    static const std::string json = [] {
        std::string text = taskList();
        text.pop_back();
        text += ",123456789012345678901234567890]";
        text.reserve(text.size() + JSON_PADDING);
        return text;
    }();
    measure(state, json.size(), 0, [&] { return JSONValue::parse(json); });
}

void BM_JSONValueParseAndEncode(benchmark::State& state) {
    const std::string& json = taskList();
    measure(state, json.size(), 0, [&] {
        auto value = JSONValue::parse(json);
        std::string text = value->encodedData();
        return std::pair(std::move(value), std::move(text));
    });
}

void BM_RecordEncodeTaskList(benchmark::State& state) {
    const auto tasks = HoravoJSON::decoder().decode<std::vector<BenchTask>>(taskList());
    measure(state, taskList().size(), 0, [&] { return HoravoJSON::encoder().encode(tasks); });
}

BENCHMARK(BM_RecordDecodeTaskList)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDecodeTaskListWithFree)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDecodeTaskListUnpadded)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONValueParse)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONValueParseWithABigInteger)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONValueParseAndEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordEncodeTaskList)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
