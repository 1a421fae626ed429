// Decoding a large task list (2,000 tasks of 50 entries, about 17 MB) into
// HoravoTask values, beside simdjson's raw DOM parse of the same bytes.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/model/HoravoJSON.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/ISODate.h"

namespace {

using namespace horavo;

// Builds one synthetic task list as JSON text and feeds those same bytes to each benchmark, so
// their throughputs compare directly. The decode benchmark takes its own raw-parse measurement
// before its loop and reports its speed as a share of that, so it does not rely on another
// benchmark having run. The remaining benchmarks time a reused parser, a parser built anew each
// time, the parse step alone and the walk over an already parsed document.
constexpr int TASKS = 2000;
constexpr int ENTRIES = 50;
constexpr const char* ENTRY_NAMES[] = {"Focused work session", "Review", "Calls"};

// A reply as the server writes it: ISO dates, every field of an entry present.
const std::string& taskListJSON() {
    // Built on the first call and shared from then on. Each benchmark fetches the reference before
    // its loop, so building the text never enters a measurement.
    static const std::string json = [] {
        std::string out;
        out.reserve(18u << 20);
        char buffer[64];
        const int64_t base = 1704067200000;  // 2024-01-01
        out += '[';
        for (int t = 0; t < TASKS; ++t) {
            if (t) out += ',';
            std::snprintf(buffer, sizeof buffer, "task-%05d", t);
            // Copied out of buffer, since the entry loop overwrites it while each entry still
            // needs the task's id.
            const std::string taskId = buffer;
            out += R"({"id":")" + taskId + R"(","name":"Client project )" + std::to_string(t) +
                   R"(","hidden":false,"createdAt":")" + ISODate::string(base) + R"(","updatedAt":")" +
                   ISODate::string(base + t * MINUTE_MS) + R"(","userId":"user-00001","taskGroupId":"group-)" +
                   std::to_string(t % 12) + R"(","events":[)";
            for (int e = 0; e < ENTRIES; ++e) {
                if (e) out += ',';
                // Entries run on from task to task, each starting 37 minutes after the one before:
                // t = 1, e = 0 has index 50 and starts 1,850 minutes after base. The length is 25
                // minutes plus e seconds, at most 25:49, so no two entries overlap.
                const int64_t from = base + (int64_t{t} * ENTRIES + e) * 37 * MINUTE_MS;
                std::snprintf(buffer, sizeof buffer, "evt-%05d-%02d", t, e);
                out += R"({"id":")" + std::string(buffer) + R"(","from":")" + ISODate::string(from) +
                       R"(","to":")" + ISODate::string(from + 25 * MINUTE_MS + e * 1000) +
                       R"(","name":")" + std::string(ENTRY_NAMES[e % 3]) + R"(","taskId":")" + taskId +
                       R"(","paymentRecordId":"pay-)" + std::to_string(e % 7) + R"(","paidAmount":)" +
                       std::to_string(e % 9) + ".25}";
            }
            // Takes the same t % 12 as taskGroupId above, so the embedded group and the id agree.
            out += R"(],"taskGroup":{"id":"group-)" + std::to_string(t % 12) +
                   R"(","name":"Group","color":"#0277bd"}})";
        }
        out += ']';
        return out;
    }();
    return json;
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::string sizeLabel(std::size_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", megabytes(bytes));
    return buffer;
}

// Raw parse throughput in MB/s, measured with a reused parser (the fastest
// way simdjson reads a document).
double rawParseMBps(const std::string& json) {
    simdjson::dom::parser parser;
    // The padded copy is made before the clock starts. simdjson may read a little past the end of
    // the text, and padded_string supplies those spare bytes.
    const simdjson::padded_string padded(json);
    if (parser.parse(padded).error()) std::abort();  // warm: allocates the buffers
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // Runs at least one round and stops at the first check past 500 ms. The last round overshoots,
    // so the elapsed time is read again below instead of being taken as 0.5 s.
    do {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc);
        ++rounds;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return megabytes(json.size()) * rounds / seconds;
}

void BM_SimdjsonDOMParse(benchmark::State& state) {
    const std::string& json = taskListJSON();
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(json);
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        if (doc.error()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.SetLabel(sizeLabel(json.size()));
}

void BM_DecodeHoravoTasks(benchmark::State& state) {
    const std::string& json = taskListJSON();
    // Takes at least half a second on each run of this function, all of it before the timed loop.
    const double reference = rawParseMBps(json);
    const JSONDecoder decoder = HoravoJSON::decoder();
    // Warm as the reference is: the first parse on a thread allocates the
    // parser's buffers, which later parses reuse.
    std::size_t tasks = decoder.decode<std::vector<HoravoTask>>(json).size();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto decoded = decoder.decode<std::vector<HoravoTask>>(json);
        tasks = decoded.size();
        benchmark::DoNotOptimize(decoded);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Holds the count from the last decode, so a decoder that dropped tasks cannot pass as a fast
    // one.
    if (tasks != TASKS) state.SkipWithError("wrong task count");
    const double decodeMBps = megabytes(json.size()) * static_cast<double>(state.iterations()) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["decode_MBps"] = decodeMBps;
    state.counters["raw_parse_MBps"] = reference;
    // Both rates use the same bytes and the same unit: 1,000 MB/s decoded against 3,000 MB/s raw
    // gives 0.333, right at the target.
    state.counters["share_of_raw"] = decodeMBps / reference;
    state.SetLabel(sizeLabel(json.size()) + "; reference: simdjson DOM parse, reused parser; target share >= 1/3");
}

// A new parser for every document, as a one-off parse of a large reply pays:
// fresh buffers to allocate and fault in.
void BM_SimdjsonDOMParseNewParser(benchmark::State& state) {
    const std::string& json = taskListJSON();
    for (auto _ : state) {
        // Declared inside the loop on purpose: construction, buffer allocation and destruction all
        // count towards the time.
        simdjson::dom::parser parser;
        auto doc = parser.parse(json);
        if (doc.error()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// The two halves of BM_DecodeHoravoTasks: the JSON layer's parse, and the
// walk from parsed nodes into records.
void BM_LayerParseOnly(benchmark::State& state) {
    const std::string& json = taskListJSON();
    for (auto _ : state) {
        auto document = JSONDocument::parse(json);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_DecodeFromParsedNodes(benchmark::State& state) {
    const std::string& json = taskListJSON();
    // Parsed once, outside the timing, and kept alive for the whole loop because each iteration
    // walks from its root.
    const JSONDocument document = JSONDocument::parse(json);
    const JSONDecoder decoder = HoravoJSON::decoder();
    for (auto _ : state) {
        auto decoded = decoder.decode<std::vector<HoravoTask>>(document.root());
        benchmark::DoNotOptimize(decoded);
    }
    // The loop reads no text, but the rate is still given per byte of JSON so that it compares
    // with the other benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

}  // namespace

BENCHMARK(BM_DecodeHoravoTasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDOMParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDOMParseNewParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFromParsedNodes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
