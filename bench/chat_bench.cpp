// A long streamed answer: 100,000 text-delta payloads of about 80 bytes, all
// into one text part, on a conversation of 1 or 1,000 earlier messages. An
// apply must cost the same however much text the part holds and however long
// the history is, so two ratios are printed beside their target (<= 1.5):
// the last 10,000 applies against the first 10,000, and the time per apply on
// 1,000 messages of history against one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/chat/ChatStreamReducer.h"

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

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
