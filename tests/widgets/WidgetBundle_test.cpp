/*
 * Checks the widget bundle from the side of a host that shows it. A test builds the bundle from
 * the fixture's environment, takes a widget out by position, by a loop or by kind and family, and
 * asks it for an entry. The entry comes back type-erased, with its date and its JSON, so the tests
 * decode the JSON and compare it with what the provider gives directly, or draw the entry and look
 * at its texts and pixels. Stores and clock are the fixture's, so what a test puts there is what
 * the widgets are judged against.
 */
#include "widgets/WidgetBundle.h"

#include "kit/model/Codec.h"
#include "kit/widgetdata/SharedKeys.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TreeQuery.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/UnreadableSuite.h"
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

// The order is part of the contract here: the tests below take widgets[0] as the timer and
// widgets[1] as the team, so a swap in the bundle breaks them too.
TEST_F(WidgetBundleTest, ListsTheTimerThenTheTeamWidget) {
    const auto bundle = HoravoWidgetBundle::body(env);
    const auto& widgets = bundle.widgets();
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
    // The widget types carry the same kinds as the bundle's entries, without needing an
    // environment.
    EXPECT_EQ(TimerWidget{}.kind, "HoravoTimer");
    EXPECT_EQ(TeamWidget{}.kind, "HoravoTeam");
}

TEST_F(WidgetBundleTest, HostsFindAWidgetOnlyInAFamilyItSupports) {
    const auto bundle = HoravoWidgetBundle::body(env);
    struct Case {
        const char* kind;
        const char* family;
        const char* error;  // "" when found
    };
    // Kind and family are both matched with their exact case, so "Small" and "horavoTimer" miss.
    // HoravoTeam is found for large but not for extraLarge, which is a real family missing from
    // its list, and the two family errors differ accordingly.
    for (const Case& c : {Case{"HoravoTimer", "extraLarge", ""}, Case{"HoravoTeam", "large", ""},
                          Case{"HoravoTeam", "extraLarge", "HoravoTeam does not support the family extraLarge"},
                          Case{"HoravoTimer", "Small", "no widget family Small (small, medium, large or extraLarge)"},
                          Case{"horavoTimer", "small", "no widget of kind horavoTimer"}}) {
        const auto found = bundle.find(c.kind, c.family);
        EXPECT_EQ(found.error, c.error) << c.kind << " " << c.family;
        // A widget comes back exactly when no error is expected; a result with both, or with
        // neither, fails here.
        EXPECT_EQ(found.widget == nullptr, *c.error != '\0') << c.kind << " " << c.family;
        if (found.widget) {
            EXPECT_EQ(found.widget->kind, c.kind);
            EXPECT_EQ(rawValue(found.family), c.family);
        }
    }
}

TEST_F(WidgetBundleTest, EntriesTravelAsPlainJSONOfTheProvidersEntries) {
    const auto bundle = HoravoWidgetBundle::body(env);
    const auto& widgets = bundle.widgets();
    const Date now = Date::fromMs(SAMPLE_NOW);

    const AnyEntry timer = widgets[0].placeholder({WidgetFamily::small, false});
    EXPECT_EQ(timer.dateMs, SAMPLE_NOW);
    const TimerEntry expectedTimer = TimerProvider(env).placeholder({WidgetFamily::small, false});
    EXPECT_EQ(JSONDecoder{}.decode<TimerEntry>(timer.json), expectedTimer);
    // The cast is unchecked, so it holds only because widgets[0] is the timer widget and its
    // entries are TimerEntry objects.
    EXPECT_EQ(*std::static_pointer_cast<const TimerEntry>(timer.entry), expectedTimer);
    // The date travels as a bare number of milliseconds. The search is on the raw text, so a space
    // after the colon would fail it.
    EXPECT_NE(timer.json.find("\"date\":" + std::to_string(SAMPLE_NOW)), std::string::npos);

    std::optional<AnyEntry> team;
    // Nothing runs the io_context between this call and the check of team, so the callback has to
    // be called before getSnapshot returns. With the second field of the context true, the entry
    // holds the sample team.
    widgets[1].getSnapshot({WidgetFamily::medium, true}, [&](AnyEntry entry) { team = std::move(entry); });
    ASSERT_TRUE(team);
    EXPECT_EQ(JSONDecoder{}.decode<TeamEntry>(team->json), (TeamEntry{now, WidgetSamples::team(now, calc()), true}));

    // A timeline, signed out: nothing to refresh, one live entry.
    std::optional<AnyTimeline> timeline;
    // Unlike the snapshot above, the timeline may arrive later, so the test runs the io_context
    // until the callback has filled it.
    widgets[0].getTimeline({WidgetFamily::large, false}, [&](AnyTimeline t) { timeline = std::move(t); });
    ASSERT_TRUE(runUntil([&] { return timeline.has_value(); }));
    ASSERT_EQ(timeline->entries.size(), 1u);
    // The manual clock stands at SAMPLE_NOW, so an entry built now equals the one in the timeline,
    // date included.
    EXPECT_EQ(JSONDecoder{}.decode<TimerEntry>(timeline->entries[0].json), TimerProvider::liveEntry(env, now));
    EXPECT_EQ(server.requestCount(), 0u);
}

// Signed in, over a suite that cannot be read: each widget's live entry says
// so in its JSON and draws the store's note, never the call to sign in.
TEST_F(WidgetBundleTest, LiveEntriesOfAnUnreadableSuiteSaySoInEveryFamily) {
    // The session and a running snapshot are stored while the suite still reads. What the entries
    // show afterwards therefore comes from the failed read, not from an empty store.
    signIn();
    env.snapshots().save(WidgetSamples::snapshot(true, Date::fromMs(SAMPLE_NOW), calc()));
    env.defaults = std::make_shared<test::UnreadableSuite>(defaults);
    const auto bundle = HoravoWidgetBundle::body(env);
    ui::EnvironmentValues system;
    system.set(ui::keys::renderDate, SAMPLE_NOW);
    for (const auto& widget : bundle) {
        for (const WidgetFamily family : widget.supportedFamilies) {
            SCOPED_TRACE(widget.kind + " " + std::string(rawValue(family)));
            std::optional<AnyEntry> entry;
            widget.getSnapshot({family, false}, [&](AnyEntry e) { entry = std::move(e); });
            ASSERT_TRUE(entry);
            EXPECT_NE(entry->json.find("\"storeUnreadable\":true"), std::string::npos) << entry->json;
            const ui::RenderedWidget drawn = widgetkit::renderEntry(widget, *entry, family, system);
            // The note must appear exactly once in each family's layout; twice would fail as well
            // as not at all.
            EXPECT_EQ(ui::findText(drawn.tree, "The shared store cannot be read now.").size(), 1u);
            EXPECT_TRUE(ui::findText(drawn.tree, "Open Horavo and sign in to start tracking.").empty());
        }
    }
}

// The pixel at (x, y) points of `widget` drawn at scale 1.
std::array<std::uint8_t, 4> pixelAt(const ui::RenderedWidget& widget, int x, int y) {
    // At scale 1 a point is one pixel, so the coordinates need no conversion. The widget is
    // rasterized anew for each pixel asked for.
    return ui::rasterize(widget, 1).pixel(x, y);
}

TEST_F(WidgetBundleTest, BothContentsSitOnTheBackgroundInTheSchemeTheAppearanceChoiceForces) {
    const auto bundle = HoravoWidgetBundle::body(env);
    ui::EnvironmentValues system;
    system.set(ui::keys::colorScheme, ui::ColorScheme::light);
    system.set(ui::keys::renderDate, SAMPLE_NOW);
    // Both are opaque red, green, blue and alpha bytes, compared exactly.
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255}, dark{0x1C, 0x1C, 0x1E, 255};

    struct Case {
        const char* stored;  // nullptr: nothing stored
        std::array<std::uint8_t, 4> background;
    };
    // The system scheme is light throughout, so a dark background can come only from the stored
    // choice. "Dark" with a capital is no known choice and leaves the system's scheme, as does a
    // missing value.
    for (const Case& c : {Case{"dark", dark}, Case{"system", white}, Case{"Dark", white}, Case{nullptr, white},
                          Case{"light", white}}) {
        // The suite keeps its value from one case to the next, so the case with nothing stored has
        // to remove what "Dark" left.
        if (c.stored) defaults->setString(SharedKeys::widgetAppearance, c.stored);
        else defaults->remove(SharedKeys::widgetAppearance);
        for (const auto& widget : bundle) {
            // Entries made before the choice changed: the content reads it
            // when it is built, not when the entry was.
            const AnyEntry entry = widget.placeholder({WidgetFamily::medium, false});
            const ui::RenderedWidget drawn = widgetkit::renderEntry(widget, entry, WidgetFamily::medium, system);
            // Inside the content margins and in the middle of the widget.
            EXPECT_EQ(pixelAt(drawn, 6, 85), c.background) << widget.kind << " " << (c.stored ? c.stored : "none");
            EXPECT_EQ(pixelAt(drawn, 182, 165), c.background) << widget.kind << " " << (c.stored ? c.stored : "none");
        }
    }
    // Another widget's entry draws nothing of this one.
    const AnyEntry teamEntry = bundle.widgets()[1].placeholder({WidgetFamily::small, false});
    // An entry of the wrong type must be turned down and give a drawing without a background,
    // rather than be read as a TimerEntry.
    EXPECT_FALSE(widgetkit::renderEntry(bundle.widgets()[0], teamEntry, WidgetFamily::small, system).background);
}

}  // namespace
}  // namespace horavo
