// The widget views of every family with the running sample: the layout
// alone, and the layout with a paint at scale 2 (a 2x PNG's pixels).
// Target for the extra-large paint: under 16 ms, one frame at 60 Hz, the
// window's repaint budget.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kit/model/DayCalc.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/Painter.h"
#include "platform/ui/WidgetFrame.h"
#include "widgets/WidgetSamples.h"
#include "widgets/views/TeamWidgetContent.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"

namespace horavo {
namespace {

using namespace ui;

// 2026-12-16T14:00:00+01:00.
constexpr int64_t NOW_MS = 1'797'426'000'000;
// In microseconds, so 16'000 is 16 ms. It is only reported as a counter beside the measured time;
// exceeding it fails nothing.
constexpr double TARGET_US = 16'000;

enum Kind { timer, team };

// Builds the view from the fixed sample instant, so runs do not vary with the clock. The defaults
// suite is static: the calls share one, and it outlives the returned view.
View content(Kind kind) {
    const Date now = Date::fromMs(NOW_MS);
    const DayCalc calc = DayCalc::current();
    const TeamSnapshot members = WidgetSamples::team(now, calc);
    static InMemoryDefaultsSuite defaults;
    View v = kind == timer ? TimerWidgetView{TimerEntry{now, {WidgetSamples::snapshot(true, now, calc), members, 0, 1}}}.body()
                           : TeamWidgetContent{members, true, now}.body();
    return horavoWidgetBackground(v, defaults);
}

// Pins the render date to the same instant that content() gives the entries, so the two agree.
EnvironmentValues environment() {
    EnvironmentValues env;
    env.set(keys::renderDate, NOW_MS);
    return env;
}

// The view and environment are built before the loop and stay out of the timing; an iteration is
// one renderWidget call.
void BM_Layout(benchmark::State& state, Kind kind, WidgetFamily family) {
    const View v = content(kind);
    const EnvironmentValues env = environment();
    for (auto _ : state) {
        RenderedWidget w = renderWidget(v, family, env);
        benchmark::DoNotOptimize(w.tree.children.size());
    }
}

// Each iteration lays the view out again before painting, so the cost of the paint alone is
// roughly this time minus that of BM_Layout for the same name.
void BM_LayoutAndPaint(benchmark::State& state, Kind kind, WidgetFamily family) {
    const View v = content(kind);
    const EnvironmentValues env = environment();
    for (auto _ : state) {
        Raster r = rasterize(renderWidget(v, family, env), 2);
        benchmark::DoNotOptimize(r.rgba.data());
    }
    if (kind == timer && family == WidgetFamily::extraLarge) {
        state.counters["target_us"] = TARGET_US;
        state.SetLabel("target: under 16 ms (one frame at 60 Hz)");
    }
}

// Registers both benchmarks for one case, under names such as BM_Layout/timer_small. The last
// statement has no semicolon because the place of use supplies it.
#define HORAVO_FAMILY_BENCH(name, kind, family)                                                             \
    BENCHMARK_CAPTURE(BM_Layout, name, kind, family)->Unit(benchmark::kMicrosecond);                         \
    BENCHMARK_CAPTURE(BM_LayoutAndPaint, name, kind, family)->Unit(benchmark::kMicrosecond)

HORAVO_FAMILY_BENCH(timer_small, timer, WidgetFamily::small);
HORAVO_FAMILY_BENCH(timer_medium, timer, WidgetFamily::medium);
HORAVO_FAMILY_BENCH(timer_large, timer, WidgetFamily::large);
HORAVO_FAMILY_BENCH(timer_extraLarge, timer, WidgetFamily::extraLarge);
HORAVO_FAMILY_BENCH(team_small, team, WidgetFamily::small);
HORAVO_FAMILY_BENCH(team_medium, team, WidgetFamily::medium);
HORAVO_FAMILY_BENCH(team_large, team, WidgetFamily::large);

}  // namespace
}  // namespace horavo

// TZ has to be set before the benchmarks run, because content() asks for DayCalc::current() inside
// them.
int main(int argc, char** argv) {
    // The views read the zone of the sample's day through TZ.
    ::setenv("TZ", "Europe/Prague", 1);
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv, so a leftover argument, such as a mistyped
    // flag, ends the run with 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
