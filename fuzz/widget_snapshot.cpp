// The widget snapshot as the shared store holds it, on any bytes: the store
// reads exactly what the decoder makes of them (else the signed-out
// snapshot), records round-trip through the encoder and the store, and the
// views the widgets draw from it (today's total, the heat grid, a running
// timer applied, the last task) hold for any clock and zone: a total never
// below zero unless stored so, a grid of whole weeks with today in its last
// column.

#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredRecord.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "platform/calendar/TimeZone.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"

using namespace horavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const Date now = Date::fromMs(input.flag() ? input.integer<int64_t>() : 1700000000000 + input.integer<int32_t>());
    const int64_t weeks = input.pick(30);
    static const DayCalc zones[] = {DayCalc(TimeZone::utc()),
                                    DayCalc(TimeZone::named("America/Mexico_City").value_or(TimeZone::utc())),
                                    DayCalc(TimeZone::named("Pacific/Chatham").value_or(TimeZone::utc()))};
    const DayCalc& calc = zones[input.pick(3)];
    const std::string_view bytes = input.rest();

    static const auto suite = std::make_shared<InMemoryDefaultsSuite>();
    SnapshotStore store(suite);
    const auto decoded = fuzz::decodedRecord<WidgetSnapshot>(bytes);
    fuzz::storesAs(*suite, store, bytes, decoded, WidgetSnapshot::signedOut());

    const WidgetSnapshot snapshot = decoded.value_or(WidgetSnapshot::signedOut());
    // The live part is never negative; a stored total is taken as it stands.
    if (snapshot.todayTotalMs >= 0) HORAVO_FUZZ_CHECK(snapshot.todayTotal(now, calc) >= 0);
    if (const auto grid = snapshot.heatGrid(now, weeks, calc)) {
        for (const auto& column : grid->cells) HORAVO_FUZZ_CHECK(column.size() == 7);
        if (!grid->cells.empty()) HORAVO_FUZZ_CHECK(grid->todayWeek == grid->weeks() - 1);
        HORAVO_FUZZ_CHECK(grid->todayRow >= 0 && grid->todayRow <= 6);
        HORAVO_FUZZ_CHECK(grid->totalMinutes >= 0);
    }
    (void)snapshot.lastTask();
    std::optional<RunningTimer> timer;
    if (!snapshot.tasks.empty()) timer = RunningTimer{snapshot.tasks.front().id, now.ms(), true};
    const WidgetSnapshot applied = snapshot.applying(timer, now, calc);
    HORAVO_FUZZ_CHECK(applied.tasks == snapshot.tasks);
    HORAVO_FUZZ_CHECK(applied.running.has_value() == timer.has_value());
    return 0;
}
