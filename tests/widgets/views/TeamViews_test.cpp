/*
 * Lays out the team widget, its row, its section and its avatar from sample data, and checks the
 * tree that comes out: texts, fonts, frames, opacities and what a tap opens. Each test makes a
 * team snapshot, passes it through render or layout with a fixed instant and a fixed environment,
 * and then finds nodes by text, identity or kind. The samples ask for the current zone, which the
 * fixture header sets to Prague before the first test runs, so they have to be made inside test
 * bodies and not at namespace scope.
 */
#include <gtest/gtest.h>

#include "kit/model/Accent.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/widgets/views/TimerViewsFixture.h"
#include "widgets/views/TeamWidgetContent.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetTeam.h"

namespace horavo {
namespace {

using namespace ui;
using ::horavo::test::expectTheStoreNoteInPlaceOfTheCall;
using ::horavo::test::only;
using ::horavo::test::sampleEnvironment;
using ::horavo::test::sampleNow;
using ::horavo::test::sampleNowMs;
using ::horavo::test::teamOf;

// Returns a new value on each call, so a test can change members, day or myId without touching the
// next test's data.
TeamSnapshot sampleTeam() { return WidgetSamples::team(sampleNow(), DayCalc::current()); }

RenderedWidget render(const TeamWidgetContent& c, WidgetFamily family, EnvironmentValues env = sampleEnvironment()) {
    return renderWidget(c.body(), family, env);
}

// Looks up each member by identity and sorts the hits by top edge, so the result is the order on
// screen, top to bottom, and not the order of team.members. A member with no view adds nothing,
// and one drawn twice is listed twice, which a size check then catches.
std::vector<std::string> shownIds(const LaidOutNode& tree, const TeamSnapshot& team) {
    std::vector<std::pair<double, std::string>> found;
    for (const auto& m : team.members) {
        for (const auto& f : findIdentity(tree, m.userId)) found.emplace_back(f.frame().minY(), m.userId);
    }
    // Pairs compare by minY first; the id decides just between rows at the same height.
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& [y, id] : found) ids.push_back(id);
    return ids;
}

// The small family's first names: "Member", cut to the width the line leaves.
std::vector<Found> firstNames(const LaidOutNode& tree) {
    return findAll(tree, [](const LaidOutNode& n) {
        // rfind with position 0 is a prefix test, so a shortened name still matches while its
        // first three letters are left. The size of 12 keeps out texts of other sizes.
        return n.kind == ViewKind::text && n.font.size == 12 && n.text.rfind("Mem", 0) == 0;
    });
}

std::size_t liveDots(const LaidOutNode& tree) {
    std::size_t n = 0;
    // The comparison adds 0 or 1. Exact equality works because 0.25 has an exact binary form, and
    // avatar circles, at opacity 1 or 0.18, are not counted.
    for (const auto& f : findKind(tree, ViewKind::shape)) n += f.node->opacity == 0.25;  // each dot's halo
    return n;
}

TEST(TeamWidgetContent, SampleTeamInTheListFamilies) {
    const TeamSnapshot team = sampleTeam();
    // The second value is the signed-in flag: with false the same team gives the signed-out view.
    RenderedWidget w = render({team, true, sampleNow()}, WidgetFamily::large);
    const LaidOutNode& title = only(findText(w.tree, "Team · today"), "title");
    const LaidOutNode& count = only(findText(w.tree, "2 tracking"), "count");
    EXPECT_EQ(title.font.weight, FontWeight::medium);
    EXPECT_DOUBLE_EQ(count.font.size, 11.5);
    EXPECT_EQ(count.style, Style::secondary());
    // The total is the sum of the four rows below: 6h 55m + 3h 55m + 2h 1m + 55m = 13h 46m.
    const LaidOutNode& total = only(findText(w.tree, "13h 46m"), "total");
    EXPECT_EQ(total.font, (ResolvedFont{30, FontWeight::semibold, FontDesign::rounded, true}));
    EXPECT_TRUE(total.accentable);
    EXPECT_GT(total.frame.minY(), title.frame.maxY());

    // Most time first; live members' times grow with their timers.
    EXPECT_EQ(shownIds(w.tree, team), (std::vector<std::string>{"mate-1", "mate-3", "me", "mate-4"}));
    // A semibold name marks the user, Member Two here, while a semibold time marks a running
    // timer. The two marks are independent: the user's own time, 2h 1m, is regular and secondary.
    for (auto [name, weight] : {std::pair{"Member One", FontWeight::regular}, {"Member Two", FontWeight::semibold},
                                {"Member Three", FontWeight::regular}, {"Member Four", FontWeight::regular}}) {
        const LaidOutNode& n = only(findText(w.tree, name), name);
        EXPECT_DOUBLE_EQ(n.font.size, 13) << name;
        EXPECT_EQ(n.font.weight, weight) << name;
    }
    for (auto [time, live] : {std::pair{"6h 55m", true}, {"3h 55m", true}, {"2h 1m", false}, {"55m", false}}) {
        const LaidOutNode& t = only(findText(w.tree, time), time);
        EXPECT_EQ(t.font.weight, live ? FontWeight::semibold : FontWeight::regular) << time;
        EXPECT_EQ(t.style, live ? Style::primary() : Style::secondary()) << time;
    }
    // Two-line rows: the task line under the name.
    const LaidOutNode& name = only(findText(w.tree, "Member One"), "name");
    const LaidOutNode& task = only(findText(w.tree, "Client onboarding"), "task");
    EXPECT_GE(task.frame.minY(), name.frame.maxY());
    EXPECT_DOUBLE_EQ(task.font.size, 11.5);
    EXPECT_EQ(liveDots(w.tree), 3u);  // the header's and two task lines'
    // A point among the rows and one near the corner give the same link, so a tap on a row leads
    // nowhere of its own.
    EXPECT_EQ(hitTest(w.tree, {182, 200}).description(), "widgetURL horavo://team");
    EXPECT_EQ(hitTest(w.tree, {5, 5}).description(), "widgetURL horavo://team");

    RenderedWidget small = render({team, true, sampleNow()}, WidgetFamily::small);
    EXPECT_EQ(findText(small.tree, "Team").size(), 1u);
    EXPECT_EQ(findText(small.tree, "2 tracking").size(), 1u);
    EXPECT_EQ(findText(small.tree, "today").size(), 1u);
    // The two rows kept are the first two of the large list, and both are live.
    EXPECT_EQ(shownIds(small.tree, team), (std::vector<std::string>{"mate-1", "mate-3"}));
    EXPECT_EQ(firstNames(small.tree).size(), 2u);
    EXPECT_EQ(only(findText(small.tree, "6h 55m"), "time").font.size, 11.5);
    EXPECT_EQ(hitTest(small.tree, {85, 85}).description(), "widgetURL horavo://team");
}

// Ten members are more than the highest count expected here, 8, so the number of rows comes from
// the layout's limit and not from a shortage of data.
TEST(TeamWidgetContent, MembersShownByFamily) {
    const TeamSnapshot team = teamOf(10);
    struct Case {
        WidgetFamily family;
        // Takes the place of the rendered family when set: the last case draws in a small frame
        // but lists 8 members, as large does. With nullopt the rendered family decides.
        std::optional<WidgetFamily> override;
        std::size_t shown;
    };
    for (Case c : {Case{WidgetFamily::small, std::nullopt, 2}, Case{WidgetFamily::medium, std::nullopt, 2},
                   Case{WidgetFamily::large, std::nullopt, 8}, Case{WidgetFamily::large, WidgetFamily::extraLarge, 7},
                   Case{WidgetFamily::small, WidgetFamily::large, 8}}) {
        RenderedWidget w = render({team, true, sampleNow(), c.override}, c.family);
        EXPECT_EQ(shownIds(w.tree, team).size(), c.shown) << rawValue(c.family);
    }
    // A negative limit shows no rows.
    TeamWidgetContent content{team, true, sampleNow()};
    // list takes the limit as an argument, so it is called directly and laid out in a plain stack
    // of 300 by 400, with no widget around it. The header has to stay even when no row does.
    LaidOutNode tree = layout(VStack(content.list(team.rows(sampleNow(), DayCalc::current()), -1)), {300.0, 400.0},
                              sampleEnvironment());
    EXPECT_TRUE(shownIds(tree, team).empty());
    EXPECT_EQ(findText(tree, "Team · today").size(), 1u);
}

TEST(TeamWidgetContent, NeverLoadedAndAnotherDay) {
    TeamSnapshot otherDay = sampleTeam();
    // The day before the sample instant, 2026-12-16. The snapshot still holds its members and
    // their times, but they belong to another day, so the total must read 0m and no row or live
    // dot may appear.
    otherDay.day = "2026-12-15";
    struct Case {
        TeamSnapshot team;
        const char* text;
    };
    for (const Case& c : {Case{TeamSnapshot::empty(), "Open Horavo to load your team."},
                          Case{otherDay, "Nobody has tracked time today."}}) {
        for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
            RenderedWidget w = render({c.team, true, sampleNow()}, f);
            const LaidOutNode& hint = only(findText(w.tree, c.text), c.text);
            EXPECT_DOUBLE_EQ(hint.font.size, 12);
            EXPECT_EQ(hint.style, Style::secondary());
            EXPECT_EQ(findText(w.tree, "0m").size(), 1u) << rawValue(f);
            EXPECT_EQ(liveDots(w.tree), 0u) << rawValue(f);
            // Looks for the word inside longer texts, so a count such as \"0 tracking\" would be
            // found as well. The hint for the other day says \"tracked\" and does not match.
            EXPECT_TRUE(findAll(w.tree, [](const LaidOutNode& n) {
                            return n.text.find("tracking") != std::string::npos;
                        }).empty());
            EXPECT_TRUE(shownIds(w.tree, c.team).empty());
        }
    }
}

TEST(TeamWidgetContent, SignedOutInEveryFamily) {
    for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge}) {
        // The full sample team is passed on purpose: the flag alone has to hide the total and the
        // rows.
        RenderedWidget w = render({sampleTeam(), false, sampleNow()}, f);
        EXPECT_EQ(findText(w.tree, "Open Horavo and sign in to start tracking.").size(), 1u) << rawValue(f);
        EXPECT_TRUE(findText(w.tree, "13h 46m").empty());
        // Both URLs are in the tree; a tap opens the innermost, the signed-out view's own.
        EXPECT_EQ(findURL(w.tree, "horavo://team").size(), 1u);
        EXPECT_EQ(hitTest(w.tree, {85, 85}).description(), "widgetURL horavo://home") << rawValue(f);

        // The shared store unreadable: the same view with the store's note.
        TeamWidgetContent unreadable{TeamSnapshot::empty(), false, sampleNow()};
        unreadable.storeUnreadable = true;
        // The helper's checks sit in the fixture header and know nothing of the loop, so the trace
        // adds the family to their failure messages.
        SCOPED_TRACE(rawValue(f));
        // w is the signed-out view of the same family, which makes the frames of the two
        // comparable.
        expectTheStoreNoteInPlaceOfTheCall(render(unreadable, f), w);
    }
}

TEST(TeamWidgetContent, MeAndLiveMembersWithoutTaskNames) {
    TeamSnapshot team = sampleTeam();
    // A missing name and an empty one are both tried, since each has to drop the task line.
    team.members[0].taskName = std::nullopt;  // Member One, live
    team.members[2].taskName = "";            // Member Three, live
    RenderedWidget list = render({team, true, sampleNow()}, WidgetFamily::large);
    EXPECT_TRUE(findText(list.tree, "Client onboarding").empty());
    // The sample has 3 dots in this family; without the two task lines, 3 - 2 = 1 is left. The
    // times below stay semibold, so being live depends on the timer and not on a task name.
    EXPECT_EQ(liveDots(list.tree), 1u);  // only the header's
    for (const char* time : {"6h 55m", "3h 55m"}) {
        const LaidOutNode& t = only(findText(list.tree, time), time);
        EXPECT_EQ(t.font.weight, FontWeight::semibold);
        EXPECT_EQ(t.style, Style::primary());
    }
    // The small family marks live members with the dot all the same.
    RenderedWidget small = render({team, true, sampleNow()}, WidgetFamily::small);
    // One dot in the header and one for each of the two live members.
    EXPECT_EQ(liveDots(small.tree), 3u);

    // Without myId nobody is marked, in any family.
    team.myId = std::nullopt;
    for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
        RenderedWidget w = render({team, true, sampleNow()}, f);
        // Live times are semibold too, so the search is narrowed to texts that contain \"Member\".
        EXPECT_TRUE(findAll(w.tree, [](const LaidOutNode& n) {
                        return n.kind == ViewKind::text && n.font.weight == FontWeight::semibold &&
                               n.text.find("Member") != std::string::npos;
                    }).empty())
            << rawValue(f);
    }
    // The user's own first name is semibold in the small family.
    TeamSnapshot mine = sampleTeam();
    // The sample's own user, \"me\", is not among the two members the small family shows, so the
    // user becomes mate-1, who is in the top row.
    mine.myId = "mate-1";
    RenderedWidget me = render({mine, true, sampleNow()}, WidgetFamily::small);
    auto names = firstNames(me.tree);
    // Stops the test here if a name is missing, because the next lines index the vector.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].node->font.weight, FontWeight::semibold);
    EXPECT_EQ(names[1].node->font.weight, FontWeight::regular);
}

TEST(TeamWidgetContent, TheUserIsFoundByAnIdSpelledEitherWay) {
    TeamSnapshot mine = sampleTeam();
    // U+00E9 is a single code point, C3 A9 in UTF-8, while e with U+0301 is 65 CC 81. Both spell
    // the same letter, so ids have to be compared by canonical equivalence; a byte comparison
    // would leave the user unmarked.
    mine.members[0].userId = "mat\u00e9-1";  // Member One
    mine.myId = "mate\u0301-1";
    RenderedWidget me = render({mine, true, sampleNow()}, WidgetFamily::small);
    auto names = firstNames(me.tree);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].node->font.weight, FontWeight::semibold);
}

TEST(TeamWidgetContent, SmallShowsFirstWords) {
    // Leading spaces are skipped and the word ends at the next space, so \"  Bob  Ray \" gives
    // \"Bob\". A name of spaces alone comes back unchanged, an empty one stays empty, and a tab
    // does not end a word.
    for (auto [name, word] : {std::pair{"Ann Lee", "Ann"}, {"  Bob  Ray ", "Bob"}, {"Solo", "Solo"},
                              {"   ", "   "}, {"Ann\tLee", "Ann\tLee"}, {"", ""}}) {
        EXPECT_EQ(TeamWidgetContent::firstWord(name), word) << "[" << name << "]";
    }
    TeamSnapshot team = teamOf(1);
    team.members[0].name = "Ann\u00a0Lee Smith";  // a no-break space does not split
    RenderedWidget w = render({team, true, sampleNow()}, WidgetFamily::small);
    EXPECT_EQ(findText(w.tree, "Ann\u00a0Lee").size(), 1u);
}

TEST(WidgetTeamRow, OneLineRowsAndTheTaskLine) {
    const TeamSnapshot team = sampleTeam();
    const TeamSnapshot::Member& live = team.members[0];
    // The 18 is the avatar's size, from which its letter is set: 18 * 0.46 = 8.28 points.
    LaidOutNode row = layout(WidgetTeamRow{live, sampleNow(), false, false, 18}.body(), {320.0, 26.0}, sampleEnvironment());
    const LaidOutNode& name = only(findText(row, "Member One"), "name");
    const LaidOutNode& task = only(findText(row, "Client onboarding"), "task");
    EXPECT_DOUBLE_EQ(name.font.size, 12.5);
    EXPECT_GT(task.frame.minX(), name.frame.maxX());  // beside the name
    // Middles within one point of each other put the two texts on one line, unlike the large
    // family's rows, where the task stands below the name.
    EXPECT_NEAR(task.frame.midY(), name.frame.midY(), 1);
    EXPECT_EQ(task.style, Style::secondary());
    const LaidOutNode& avatar = only(findText(row, "M"), "avatar");
    EXPECT_DOUBLE_EQ(avatar.font.size, 18 * 0.46);
    // The time ends exactly at the row's width of 320, flush with the trailing edge.
    EXPECT_DOUBLE_EQ(only(findText(row, "6h 55m"), "time").frame.maxX(), 320);
    // The name keeps its width before the task line gives way.
    LaidOutNode narrow = layout(WidgetTeamRow{live, sampleNow(), false, false, 18}.body(), {200.0, 26.0}, sampleEnvironment());
    EXPECT_FALSE(only(findText(narrow, "Member One"), "name").truncated);
}

TEST(WidgetTeamSection, HeaderRowsAndLimits) {
    const TeamSnapshot team = sampleTeam();
    // A limit above the team's size shows all four members, and zero or less shows none. The
    // lowest int64_t is included because negating it or subtracting from it would overflow.
    for (auto [maxRows, shown] : {std::pair<int64_t, std::size_t>{2, 2}, {100, 4}, {0, 0}, {-1, 0},
                                  {std::numeric_limits<int64_t>::min(), 0}}) {
        // No height is proposed, so the section takes the height it needs and the next check can
        // measure it.
        LaidOutNode tree = layout(WidgetTeamSection{team, sampleNow(), maxRows}.body(), {332.0, std::nullopt},
                                  sampleEnvironment());
        EXPECT_EQ(shownIds(tree, team).size(), shown) << maxRows;
        // A header of 22 and 26 for each row: 22 + 26 * 2 = 74 for two rows, 126 for four and 22
        // for none.
        EXPECT_DOUBLE_EQ(tree.frame.size.height, 22 + 26 * double(shown)) << maxRows;
        const LaidOutNode& title = only(findText(tree, "Team today"), "title");
        EXPECT_DOUBLE_EQ(title.frame.midY(), 11);
        EXPECT_EQ(title.font.weight, FontWeight::medium);
        // The total is the same at every limit, so it counts the whole team and not just the rows
        // shown.
        EXPECT_DOUBLE_EQ(only(findText(tree, "13h 46m"), "total").frame.maxX(), 332);
    }
}

TEST(WidgetAvatar, LettersAndColours) {
    // Blank names fall back to a question mark. Upper-casing has to go beyond ASCII, as é shows,
    // and ß becomes SS, of which a single S is kept.
    for (auto [name, letter] : {std::pair{"", "?"}, {"   ", "?"}, {"alice", "A"}, {"bob smith", "B"},
                                {"émile zola", "É"}, {"ßen", "S"}}) {
        EXPECT_EQ(WidgetAvatar::letter(name), letter) << name;
    }
    const TeamSnapshot::Member m{"mate-3", "Member Three", 0};
    // The expected colour is worked out from the id by the same Accent functions, so this ties the
    // circle to the member's id and does not fix a particular colour.
    const Accent::RGB rgb = Accent::rgb(Accent::colorForId("mate-3"));
    struct Case {
        EnvironmentValues env;
        bool monochrome;
    };
    // Accented mode, vibrant mode and the preview flag are each enough alone to drop the colours;
    // the dark scheme is not.
    for (const Case& c : {Case{sampleEnvironment(), false}, Case{sampleEnvironment(ColorScheme::dark), false},
                          Case{sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::accented), true},
                          Case{sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::vibrant), true},
                          Case{sampleEnvironment().with(widgetMonochromePreview, true), true}}) {
        // With no size proposed, the avatar has to come out at its own 28 by 28.
        LaidOutNode tree = layout(WidgetAvatar{m, 28}.body(), {}, c.env);
        EXPECT_EQ(tree.frame.size, (Size{28, 28}));
        const LaidOutNode& letter = only(findText(tree, "M"), "letter");
        EXPECT_EQ(letter.font, (ResolvedFont{28 * 0.46, FontWeight::semibold, FontDesign::rounded, false}));
        const LaidOutNode& circle = only(findKind(tree, ViewKind::shape), "circle");
        EXPECT_EQ(circle.frame, (Rect{{0, 0}, {28, 28}}));
        if (c.monochrome) {
            EXPECT_EQ(letter.style, Style::primary());
            EXPECT_EQ(circle.style, Style::primary());
            // Letter and circle share the primary style here, so the circle's low opacity is what
            // keeps the letter readable on it.
            EXPECT_DOUBLE_EQ(circle.opacity, 0.18);
        } else {
            EXPECT_EQ(letter.style, Style::of(SemanticColor::white));
            EXPECT_EQ(*circle.fill, (Color{rgb.r, rgb.g, rgb.b, 1}));
            EXPECT_DOUBLE_EQ(circle.opacity, 1);
        }
    }
}

}  // namespace
}  // namespace horavo
