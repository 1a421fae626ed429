// The team snapshot as the shared store holds it, on any bytes: the store
// reads exactly what the decoder makes of them (else the empty snapshot),
// records round-trip through the encoder and the store, and the rows the
// widget shows hold for any clock and zone: no more rows than members, a
// total never below zero unless a member's is stored so, no more tracking
// members than rows, and applying the user's own timer keeps the members.

#include <algorithm>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredRecord.h"
#include "kit/model/Saturating.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "platform/calendar/TimeZone.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"

using namespace horavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const Date now = Date::fromMs(input.flag() ? input.integer<int64_t>() : 1700000000000 + input.integer<int32_t>());
    static const DayCalc zones[] = {DayCalc(TimeZone::utc()),
                                    DayCalc(TimeZone::named("America/Mexico_City").value_or(TimeZone::utc()))};
    const DayCalc& calc = zones[input.pick(2)];
    const bool running = input.flag();
    const std::string_view bytes = input.rest();

    static const auto suite = std::make_shared<InMemoryDefaultsSuite>();
    TeamSnapshotStore store(suite);
    const auto decoded = fuzz::decodedRecord<TeamSnapshot>(bytes);
    fuzz::storesAs(*suite, store, bytes, decoded, TeamSnapshot::empty());

    const TeamSnapshot team = decoded.value_or(TeamSnapshot::empty());
    const auto rows = team.rows(now, calc);
    HORAVO_FUZZ_CHECK(rows.size() <= team.members.size());
    // The live parts are never negative; a stored total is taken as it stands.
    const bool storedNonNegative = std::all_of(team.members.begin(), team.members.end(),
                                               [](const TeamSnapshot::Member& m) { return m.todayMs >= 0; });
    if (storedNonNegative) HORAVO_FUZZ_CHECK(team.totalMs(now, calc) >= 0);
    HORAVO_FUZZ_CHECK(team.trackingCount(now, calc) >= 0);
    HORAVO_FUZZ_CHECK(team.trackingCount(now, calc) <= static_cast<int64_t>(rows.size()));
    for (const auto& member : team.members) (void)member.todayLive(now, calc);

    std::optional<WidgetSnapshot::Running> mine;
    // Started a minute ago, on any clock: the harness's own arithmetic saturates.
    if (running) mine = WidgetSnapshot::Running{"t1", "Task", "#123456", saturatingSub(now.ms(), 60000), std::nullopt};
    const std::optional<std::string> user = team.members.empty() ? std::nullopt : std::optional(team.members[0].userId);
    const TeamSnapshot applied = team.applying(mine, user, now, calc);
    HORAVO_FUZZ_CHECK(applied.members.size() == team.members.size());
    HORAVO_FUZZ_CHECK(applied.day == team.day && applied.fetchedAt == team.fetchedAt);
    return 0;
}
