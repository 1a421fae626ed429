#include "widgets/WidgetBundle.h"

#include "kit/model/Codec.h"
#include "tests/widgets/WidgetFixture.h"
#include "widgets/TimerProvider.h"
#include "widgets/WidgetSamples.h"

namespace horavo {
namespace {

using test::SAMPLE_NOW;
using widgetkit::AnyEntry;
using widgetkit::AnyTimeline;
using widgetkit::WidgetFamily;

class WidgetBundleTest : public test::WidgetFixture {};

TEST_F(WidgetBundleTest, ListsTheTimerThenTheTeamWidget) {
    const auto widgets = HoravoWidgetBundle::body(env);
    ASSERT_EQ(widgets.size(), 2u);
    EXPECT_EQ(widgets[0].kind, "HoravoTimer");
    EXPECT_EQ(widgets[0].displayName, "Timer and tasks");
    EXPECT_EQ(widgets[0].description,
              "See what's running, start or switch tasks with one tap. Large: your work heat map and team today.");
    EXPECT_EQ(widgets[0].supportedFamilies, (std::vector<WidgetFamily>{WidgetFamily::small, WidgetFamily::medium,
                                                                       WidgetFamily::large, WidgetFamily::extraLarge}));
    EXPECT_EQ(widgets[1].kind, "HoravoTeam");
    EXPECT_EQ(widgets[1].displayName, "Team today");
    EXPECT_EQ(widgets[1].description, "Who's tracking and your team's hours today.");
    EXPECT_EQ(widgets[1].supportedFamilies,
              (std::vector<WidgetFamily>{WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}));
    EXPECT_FALSE(widgets[1].supports(WidgetFamily::extraLarge));
    EXPECT_EQ(TimerWidget{}.kind, "HoravoTimer");
    EXPECT_EQ(TeamWidget{}.kind, "HoravoTeam");
}

TEST_F(WidgetBundleTest, EntriesTravelAsPlainJSONOfTheProvidersEntries) {
    const auto widgets = HoravoWidgetBundle::body(env);
    const Date now = Date::fromMs(SAMPLE_NOW);

    const AnyEntry timer = widgets[0].placeholder({WidgetFamily::small, false});
    EXPECT_EQ(timer.dateMs, SAMPLE_NOW);
    const TimerEntry expectedTimer = TimerProvider(env).placeholder({WidgetFamily::small, false});
    EXPECT_EQ(JSONDecoder{}.decode<TimerEntry>(timer.json), expectedTimer);
    EXPECT_EQ(*std::static_pointer_cast<const TimerEntry>(timer.entry), expectedTimer);
    EXPECT_NE(timer.json.find("\"date\":" + std::to_string(SAMPLE_NOW)), std::string::npos);

    std::optional<AnyEntry> team;
    widgets[1].getSnapshot({WidgetFamily::medium, true}, [&](AnyEntry entry) { team = std::move(entry); });
    ASSERT_TRUE(team);
    EXPECT_EQ(JSONDecoder{}.decode<TeamEntry>(team->json), (TeamEntry{now, WidgetSamples::team(now, calc()), true}));

    // A timeline, signed out: nothing to refresh, one live entry.
    std::optional<AnyTimeline> timeline;
    widgets[0].getTimeline({WidgetFamily::large, false}, [&](AnyTimeline t) { timeline = std::move(t); });
    ASSERT_TRUE(runUntil([&] { return timeline.has_value(); }));
    ASSERT_EQ(timeline->entries.size(), 1u);
    EXPECT_EQ(JSONDecoder{}.decode<TimerEntry>(timeline->entries[0].json), TimerProvider::liveEntry(env, now));
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace horavo
