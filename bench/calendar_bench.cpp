// Cost of the calendar's hot calls, and of the ways to share an ICU date
// formatter between threads (the shared cache leases pooled clones).
#include <benchmark/benchmark.h>

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>

#include "kit/model/DayCalc.h"
#include "kit/model/FormatterCache.h"

namespace horavo {
namespace {

DayCalc prague() { return DayCalc(TimeZone::named("Europe/Prague").value_or(TimeZone::utc())); }

// Instants spread over a few years, so lookups do not hit one transition only.
Date instant(int64_t i) { return Date::fromMs(1700000000000 + (i % 4096) * 7 * HOUR_MS + (i % 60) * 60000); }

void BM_StartOfDay(benchmark::State& state) {
    const DayCalc calc = prague();
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(calc.startOfDay(instant(i++)));
}
BENCHMARK(BM_StartOfDay);

void BM_DayKey(benchmark::State& state) {
    const DayCalc calc = prague();
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(calc.dayKey(instant(i++)));
}
BENCHMARK(BM_DayKey);

// Past the last transition a full tz file lists (2037): the zone's rule.
void BM_StartOfDayAfter2037(benchmark::State& state) {
    const DayCalc calc = prague();
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(calc.startOfDay(Date::fromMs(instant(i++).ms() + 20 * 365 * DAY_MS)));
}
BENCHMARK(BM_StartOfDayAfter2037);

void BM_Format(benchmark::State& state) {
    const DayCalc calc = prague();
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(calc.format(instant(i++), "MMM d, yyyy HH:mm"));
}
BENCHMARK(BM_Format)->Threads(1)->Threads(8)->UseRealTime();

// References: one ICU formatter used bare, behind a mutex, or cloned per call.
std::unique_ptr<icu::SimpleDateFormat> icuFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    auto out = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MMM d, yyyy HH:mm"),
                                                       icu::Locale("en_US_POSIX"), status);
    out->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return out;
}

icu::SimpleDateFormat& sharedIcu() {
    static auto* formatter = icuFormatter().release();
    return *formatter;
}

void BM_IcuBare(benchmark::State& state) {
    const auto& formatter = sharedIcu();
    int64_t i = 0;
    for (auto _ : state) {
        icu::UnicodeString text;
        formatter.format(static_cast<double>(instant(i++).ms()), text);
        std::string out;
        benchmark::DoNotOptimize(text.toUTF8String(out));
    }
}
BENCHMARK(BM_IcuBare)->Threads(1);

void BM_IcuLocked(benchmark::State& state) {
    static std::mutex lock;
    const auto& formatter = sharedIcu();
    int64_t i = 0;
    for (auto _ : state) {
        icu::UnicodeString text;
        {
            std::lock_guard guard(lock);
            formatter.format(static_cast<double>(instant(i++).ms()), text);
        }
        std::string out;
        benchmark::DoNotOptimize(text.toUTF8String(out));
    }
}
BENCHMARK(BM_IcuLocked)->Threads(1)->Threads(8)->UseRealTime();

void BM_IcuClonePerCall(benchmark::State& state) {
    const auto& formatter = sharedIcu();
    int64_t i = 0;
    for (auto _ : state) {
        std::unique_ptr<icu::SimpleDateFormat> clone(formatter.clone());
        icu::UnicodeString text;
        clone->format(static_cast<double>(instant(i++).ms()), text);
        std::string out;
        benchmark::DoNotOptimize(text.toUTF8String(out));
    }
}
BENCHMARK(BM_IcuClonePerCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace horavo

BENCHMARK_MAIN();
