// A long streamed answer: 100,000 text-delta payloads of about 80 bytes, all
// into one text part, on a conversation of 1 or 1,000 earlier messages. An
// apply must cost the same however much text the part holds and however long
// the history is, so two ratios are printed beside their target (<= 1.5):
// the last 10,000 applies against the first 10,000, and the time per apply on
// 1,000 messages of history against one.
//
// The event-stream parser, on the framing of a long answer (about 4.7 MB:
// a comment, 50,000 text-delta events, the end marker), fed in pieces of
// 1,460 bytes, 16 KiB and 64 bytes, beside npm eventsource-parser behind a
// streaming TextDecoder on the same bytes in the same run, just before
// (tests/peers/sse-bench.js); both by process CPU time, each side's best
// pass (the least disturbed on a busy machine). Target: at least 5 times the
// reference's rate at 1,460-byte pieces, on the streamer's path (the sink
// form, each payload handed to an owner of its own). And its linearity, each
// beside its target (<= 2): per byte, one feed of 8 MiB of events against one
// of 64 KiB, and an 8 MiB data line against a 64 KiB one, both in 64-byte
// pieces.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/chat/ChatStreamReducer.h"
#include "kit/chat/SSEParser.h"

namespace horavo {
namespace {

constexpr std::size_t DELTAS = 100000;
constexpr std::size_t WINDOW = 10000;
constexpr double TARGET_RATIO = 1.5;

const std::vector<std::string>& payloads() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        out.reserve(DELTAS);
        for (std::size_t i = 0; i < DELTAS; ++i) {
            std::string delta = "word " + std::to_string(i) + " of the answer, streamed on. ";
            delta.resize(38, '.');
            out.push_back(R"({"type":"text-delta","id":"t1","delta":")" + delta + R"("})");
        }
        return out;
    }();
    return list;
}

std::vector<ChatMessage> history(std::size_t count) {
    std::vector<ChatMessage> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool fromUser = i % 2 == count % 2;  // the last one is the user's
        std::vector<ChatPart> parts{ChatPart::text(std::nullopt, std::string(200, fromUser ? 'q' : 'a'))};
        if (!fromUser)
            parts.push_back(ChatPart::tool(ChatToolPart("listTasks", "c" + std::to_string(i), "result",
                                                        JSONValue(JSONValue::Object{{"limit", 5}}), JSONValue("done"),
                                                        std::nullopt)));
        out.push_back(ChatMessage{"m" + std::to_string(i), fromUser ? "user" : "assistant", std::move(parts)});
    }
    return out;
}

struct StreamTimes {
    double total = 0, first = 0, last = 0;  // seconds
};

StreamTimes streamOnce(const std::vector<ChatMessage>& start) {
    using Clock = std::chrono::steady_clock;
    ChatStreamReducer reducer(start);
    reducer.apply(R"({"type":"text-start","id":"t1"})");
    const auto& list = payloads();
    StreamTimes times;
    auto windowStart = Clock::now();
    const auto begin = windowStart;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == DELTAS - WINDOW) windowStart = Clock::now();
        benchmark::DoNotOptimize(reducer.apply(list[i]));
        if (i + 1 == WINDOW) times.first = std::chrono::duration<double>(Clock::now() - windowStart).count();
    }
    const auto end = Clock::now();
    times.last = std::chrono::duration<double>(end - windowStart).count();
    times.total = std::chrono::duration<double>(end - begin).count();
    benchmark::DoNotOptimize(reducer.messages().back().parts.back());
    return times;
}

void label(benchmark::State& state, double ratio, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %.2f, target <= %.1f%s", what, ratio, TARGET_RATIO,
                  ratio <= TARGET_RATIO ? "" : "  ** MISSED **");
    state.SetLabel(text);
}

// Argument: the messages before the turn.
void BM_TextDeltas(benchmark::State& state) {
    const auto start = history(static_cast<std::size_t>(state.range(0)));
    streamOnce(start);  // warms the allocator and the caches
    StreamTimes sum;
    for (auto _ : state) {
        const StreamTimes t = streamOnce(start);
        state.SetIterationTime(t.total);
        sum.total += t.total;
        sum.first += t.first;
        sum.last += t.last;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first10k_ms"] = sum.first / runs * 1e3;
    state.counters["last10k_ms"] = sum.last / runs * 1e3;
    state.counters["ns_per_apply"] = sum.total / runs / DELTAS * 1e9;
    state.counters["last_over_first"] = sum.last / sum.first;
    label(state, sum.last / sum.first, "last 10,000 / first 10,000 applies:");
}
BENCHMARK(BM_TextDeltas)->Arg(1)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both histories in every iteration, in alternating order, so that they
// share the machine's conditions.
void BM_HistoryCost(benchmark::State& state) {
    const auto shortHistory = history(1);
    const auto longHistory = history(1000);
    streamOnce(shortHistory);  // warms the allocator and the caches
    double shortTotal = 0, longTotal = 0;
    bool shortFirst = true;
    for (auto _ : state) {
        double s = 0, l = 0;
        if (shortFirst) {
            s = streamOnce(shortHistory).total;
            l = streamOnce(longHistory).total;
        } else {
            l = streamOnce(longHistory).total;
            s = streamOnce(shortHistory).total;
        }
        shortFirst = !shortFirst;
        state.SetIterationTime(s + l);
        shortTotal += s;
        longTotal += l;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ns_per_apply_history_1"] = shortTotal / runs / DELTAS * 1e9;
    state.counters["ns_per_apply_history_1000"] = longTotal / runs / DELTAS * 1e9;
    state.counters["history_1000_over_1"] = longTotal / shortTotal;
    label(state, longTotal / shortTotal, "per apply, history 1,000 / 1:");
}
BENCHMARK(BM_HistoryCost)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The event-stream parser ----

constexpr std::size_t SSE_EVENTS = 50000;
constexpr std::size_t SSE_PAYLOADS = SSE_EVENTS + 1;  // and "[DONE]"
constexpr double TARGET_X_NODE = 5.0;
constexpr double TARGET_LINEAR = 2.0;

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One text-delta event as the answer frames it: about 95 bytes, some of
// them not ASCII.
std::string deltaEvent(std::size_t i) {
    static const char* const words[] = {"Zeit ", "für ", "die ", "Übersicht ", "naïve ", "café ",
                                        "plan ", "✓ ", "report ", "task ", "→ ", "done "};
    std::string delta;
    for (std::size_t w = i; delta.size() < 42; ++w) delta += words[(w * 7) % 12];
    return "data: {\"type\":\"text-delta\",\"id\":\"t1\",\"delta\":\"" + delta + "\"}\n\n";
}

const std::string& sseCorpus() {
    static const std::string corpus = [] {
        std::string out = ": stream-open\n\n";
        for (std::size_t i = 0; i < SSE_EVENTS; ++i) out += deltaEvent(i);
        out += "data: [DONE]\n\n";
        return out;
    }();
    return corpus;
}

struct Reference {
    double rate = 0;  // MB/s
    std::size_t payloads = 0, bytes = 0;
};

// eventsource-parser's figures for one piece size, from a node run just
// before the parser's own, so that both meet the machine in the same state;
// none when node or the package is missing (make bench runs npm ci first).
// The corpus in a temporary file for node, removed at exit.
struct CorpusFile {
    std::string path;
    CorpusFile() {
        char name[] = "/tmp/horavo-sse-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        ::close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << sseCorpus();
    }
    ~CorpusFile() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path, ignored);
    }
};

std::optional<Reference> reference(std::size_t piece) {
    static const CorpusFile file;
    if (file.path.empty()) return std::nullopt;
    const auto script = std::filesystem::path(HORAVO_SOURCE_DIR) / "tests" / "peers" / "sse-bench.js";
    const std::string command = "node '" + script.string() + "' '" + file.path + "' " + std::to_string(piece);
    std::optional<Reference> out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        Reference r;
        if (std::fscanf(pipe, "%lf %zu %zu", &r.rate, &r.payloads, &r.bytes) == 3) out = r;
        ::pclose(pipe);
    }
    return out;
}

// The streamer's path: each payload handed over to an owner of its own.
struct Count {
    std::size_t payloads = 0, bytes = 0;
    void operator()(std::string&& payload) {
        std::string owned = std::move(payload);
        ++payloads;
        bytes += owned.size();
        benchmark::DoNotOptimize(owned.data());
    }
};

// Seconds of CPU for one answer fed in pieces of `piece` bytes.
double parseInPieces(std::string_view text, std::size_t piece, Count& count) {
    const double start = cpuSeconds();
    SSEParser parser;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(text.substr(at, piece), count);
    parser.finish(count);
    return cpuSeconds() - start;
}

void BM_SSEParser(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const std::string& corpus = sseCorpus();
    const std::optional<Reference> ref = reference(piece);
    Count first;
    parseInPieces(corpus, piece, first);  // warms the caches; its counts are checked
    double best = 1e9;
    for (auto _ : state) {
        Count count;
        const double t = parseInPieces(corpus, piece, count);
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    const double rate = static_cast<double>(corpus.size()) / best / 1e6;
    state.counters["MB_per_s"] = rate;
    state.counters["payloads"] = static_cast<double>(first.payloads);
    state.counters["corpus_MB"] = static_cast<double>(corpus.size()) / 1e6;
    char text[200];
    if (!ref) {
        std::snprintf(text, sizeof text, "reference not run (node, tests/peers npm ci)");
    } else {
        const double x = rate / ref->rate;
        state.counters["ref_MB_per_s"] = ref->rate;
        state.counters["x_ref"] = x;
        const bool same = first.payloads == SSE_PAYLOADS && ref->payloads == SSE_PAYLOADS && first.bytes == ref->bytes;
        const bool targeted = piece == 1460;
        std::snprintf(text, sizeof text, "%.1f x eventsource-parser 3.1.1%s%s%s", x,
                      targeted ? ", target >= 5" : "", targeted && x < TARGET_X_NODE ? "  ** MISSED **" : "",
                      same ? "" : "  ** PAYLOADS DIFFER **");
    }
    state.SetLabel(text);
}
// A fixed count: one call per piece size, so that node runs once, right before.
BENCHMARK(BM_SSEParser)->Arg(1460)->Arg(16384)->Arg(64)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string eventsOf(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += deltaEvent(i);
    return out;
}

std::string dataLineOf(std::size_t bytes) {
    std::string out = "data: ";
    for (std::size_t i = 0; out.size() < bytes - 2; ++i) out += i % 3 ? "word " : "wörd ✓ ";
    out.resize(bytes - 2, 'x');
    return out + "\n\n";
}

// Per byte, the large text against the small one; `piece` 0 is one feed.
// The small one runs as many times as it takes to cover the large one, and
// the order alternates between iterations.
void linearity(benchmark::State& state, const std::string& large, const std::string& small, std::size_t piece) {
    const std::size_t repeat = large.size() / small.size();
    auto run = [piece](const std::string& text) {
        Count count;
        return parseInPieces(text, piece ? piece : text.size(), count);
    };
    run(large);
    double largeTotal = 0, smallTotal = 0;
    bool largeFirst = true;
    for (auto _ : state) {
        double l = 0, s = 0;
        if (largeFirst) l = run(large);
        for (std::size_t i = 0; i < repeat; ++i) s += run(small);
        if (!largeFirst) l = run(large);
        largeFirst = !largeFirst;
        state.SetIterationTime(l + s);
        largeTotal += l;
        smallTotal += s;
    }
    const double ratio = (largeTotal / static_cast<double>(large.size())) /
                         (smallTotal / static_cast<double>(small.size() * repeat));
    state.counters["ns_per_byte_large"] = largeTotal / static_cast<double>(state.iterations() * large.size()) * 1e9;
    state.counters["ns_per_byte_small"] =
        smallTotal / static_cast<double>(state.iterations() * small.size() * repeat) * 1e9;
    state.counters["large_over_small"] = ratio;
    char text[160];
    std::snprintf(text, sizeof text, "per byte, 8 MiB / 64 KiB: %.2f, target <= %.1f%s", ratio, TARGET_LINEAR,
                  ratio <= TARGET_LINEAR ? "" : "  ** MISSED **");
    state.SetLabel(text);
}

void BM_SSELinearEvents(benchmark::State& state) {
    static const std::string large = eventsOf(8 << 20), small = eventsOf(64 << 10);
    linearity(state, large, small, 0);
}
BENCHMARK(BM_SSELinearEvents)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SSELinearLongLine(benchmark::State& state) {
    static const std::string large = dataLineOf(8 << 20), small = dataLineOf(64 << 10);
    linearity(state, large, small, 64);
}
BENCHMARK(BM_SSELinearLongLine)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
