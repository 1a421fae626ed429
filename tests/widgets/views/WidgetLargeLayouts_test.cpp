/*
 * Renders the large and extra-large timer widgets from sample data and checks block positions, row
 * counts, fonts and the target of a tap. A test takes its own TimerWidgetData, alters it, passes
 * it to render, then queries the returned tree through the helpers. The helpers shift by the
 * 16-point margin, so the tests reckon from the content's corner. The expected numbers add up from
 * a few heights: a hero of 70 running or 56 idle, 17 per divider, 122 for the heat block, 22 for a
 * list header, 28 per task row and 26 per team row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/widgetdata/WidgetLayout.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/widgets/views/TimerViewsFixture.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetIntents.h"
#include "widgets/views/WidgetLargeLayouts.h"

namespace horavo {
namespace {

using namespace ui;
using ::horavo::test::only;
using ::horavo::test::sample;
using ::horavo::test::sampleEnvironment;
using ::horavo::test::sampleNow;
using ::horavo::test::sampleNowMs;
using ::horavo::test::teamOf;

constexpr double margin = 16;  // the content starts here in widget points

// The flag changes the snapshot alone; the team is the same in both states. Each call returns a
// fresh value, so a test may edit its tasks, heat days or team without touching the next one.
TimerWidgetData data(bool running) {
    return {sample(running), WidgetSamples::team(sampleNow(), DayCalc::current()), 0, 1};
}

// The timer widget in `family` with a content area of `content`.
RenderedWidget render(const TimerWidgetData& d, WidgetFamily family, Size content,
                      EnvironmentValues env = sampleEnvironment()) {
    WidgetFrameSettings settings;
    // The frame settings describe the whole widget, so the margin is added on both sides: content
    // of 332 by 350 needs a widget of 364 by 382. Any family but large sets the extra-large size,
    // so only these two belong here.
    const Size outer{content.width + 2 * margin, content.height + 2 * margin};
    (family == WidgetFamily::large ? settings.large : settings.extraLarge) = outer;
    return renderWidget(TimerWidgetView{TimerEntry{sampleNow(), d}}.body(), family, env, settings);
}

// Takes content points and adds the margin back before the hit test, the reverse of inContent. The
// answer is text, so one comparison covers both the kind of target and its URL or parameters.
std::string tap(const RenderedWidget& w, double x, double y) {
    return hitTest(w.tree, {margin + x, margin + y}).description();
}

// Frames relative to the content's origin.
Rect inContent(Rect r) { return {{r.minX() - margin, r.minY() - margin}, r.size}; }

// The vertical extents of the blocks, in content points, in order: dividers
// (their 17-point frames) and the blocks between them.
std::vector<double> dividerTops(const LaidOutNode& tree, double columnX) {
    std::vector<double> tops;
    for (const auto& f : findKind(tree, ViewKind::divider)) {
        const Rect r = inContent(f.frame());
        // A divider belongs to a column when it starts at that column's left edge. In the
        // extra-large widget this keeps the dividers of the other column out of the list.
        if (std::abs(r.minX() - columnX) > 1e-9) continue;
        // The line lies in the middle of its 17 points.
        EXPECT_DOUBLE_EQ(r.size.height, 1);
        tops.push_back(r.minY() - 8);
    }
    return tops;
}

// Rows are recognised by their start intent, which leaves out the stop pill, also a target with an
// intent. The pointers lead into the tree, so the rendered widget has to outlive the result.
std::vector<const LaidOutNode*> taskRows(const LaidOutNode& tree) {
    std::vector<const LaidOutNode*> out;
    for (const auto& f : findKind(tree, ViewKind::button)) {
        if (f.node->intent && f.node->intent->type == "WidgetStartIntent") out.push_back(f.node);
    }
    return out;
}

// Counts the members that were really laid out by looking up each user id as a view identity.
// Members the layout drops for lack of room, or because they have no time today, add nothing.
std::size_t teamRowCount(const LaidOutNode& tree, const TeamSnapshot& team) {
    std::size_t n = 0;
    for (const auto& m : team.members) n += findIdentity(tree, m.userId).size();
    return n;
}

// The hero: the block that scales in from its top-leading corner.
std::vector<Found> heroes(const LaidOutNode& tree) {
    return findAll(tree, [](const LaidOutNode& n) { return n.transition && n.transition->kind == Transition::Kind::combined; });
}

const LaidOutNode& heroOf(const LaidOutNode& tree, const std::string& key) {
    const LaidOutNode& hero = only(heroes(tree), "hero");
    // The hero's identity is the running task's id, or "idle" when no timer runs. A wrong key is
    // reported here, but the hero is still returned so that the caller's own checks go on.
    EXPECT_EQ(findIdentity(hero, key).size(), 1u) << key;
    return hero;
}

const Rect& linkFrame(const LaidOutNode& tree, std::string_view url) {
    for (const auto& f : findURL(tree, url)) {
        if (f.node->kind == ViewKind::link) return f.node->frame;
    }
    // Reports the failure without ending the test. The function returns a reference, so the
    // fallback rectangle is static and remains valid after the return.
    ADD_FAILURE() << "no link " << url;
    static const Rect none;
    return none;
}

TEST(WidgetLarge, RunningSampleBlocks) {
    RenderedWidget w = render(data(true), WidgetFamily::large, {332, 350});
    EXPECT_EQ(inContent(heroOf(w.tree, "1").frame), (Rect{{0, 0}, {332, 70}}));
    // The hero ends at 70 and the list starts at 70 + 17 = 87. The heat block takes the last 122
    // of the 350 points, from 228, so its divider starts at 211.
    EXPECT_EQ(dividerTops(w.tree, 0), (std::vector<double>{70, 211}));

    const LaidOutNode& header = only(findText(w.tree, "Tasks"), "list header");
    EXPECT_DOUBLE_EQ(inContent(header.frame).midY(), 87 + 11);
    auto rows = taskRows(w.tree);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The 22-point header puts the first row at 87 + 22 = 109; the next two start at 137 and
        // 165, and the last ends at 193.
        EXPECT_EQ(inContent(rows[i]->frame), (Rect{{0, 109 + 28.0 * double(i)}, {332, 28}})) << i;
    }

    const Rect heat = inContent(linkFrame(w.tree, "horavo://stats"));
    EXPECT_EQ(heat, (Rect{{0, 228}, {332, 122}}));
    const LaidOutNode& canvas = only(findKind(w.tree, ViewKind::canvas), "heat canvas");
    // The canvas draws text before its cells, so the first cell is the first fill command and not
    // the first command.
    EXPECT_EQ(canvas.canvas.front().kind, GraphicsContext::Command::Kind::text);
    const auto& firstCell = *std::find_if(canvas.canvas.begin(), canvas.canvas.end(),
                                          [](const auto& c) { return c.kind == GraphicsContext::Command::Kind::fill; });
    EXPECT_DOUBLE_EQ(firstCell.path.parts.at(0).rect.minX(), 5.25);
    EXPECT_EQ(findText(w.tree, "Last 24 weeks").size(), 1u);
    EXPECT_TRUE(findURL(w.tree, "horavo://team").empty());

    // Taps: the heat block, a row, the stop pill, and everywhere else home,
    // below the rows inside the list's frame too.
    EXPECT_EQ(tap(w, 166, 290), "link horavo://stats");
    EXPECT_EQ(tap(w, 100, 151), "intent WidgetStartIntent taskId=2");
    // The rows end at 193 but the list's frame reaches to 211, so 200 hits the list without
    // hitting a row.
    EXPECT_EQ(tap(w, 166, 200), "widgetURL horavo://home");
    EXPECT_EQ(tap(w, 60, 20), "widgetURL horavo://home");
    EXPECT_EQ(tap(w, 166, 78), "widgetURL horavo://home");
    const Rect pill = inContent(findIntent(w.tree, WidgetIntentValues::stop()).at(0).frame());
    EXPECT_EQ(tap(w, pill.midX(), pill.midY()), "intent WidgetStopIntent");
}

TEST(WidgetLarge, BudgetExamplesLayOutTheirBlocks) {
    struct Case {
        double height;
        bool running, heat;
        int members, tasks;
        std::vector<double> dividers;  // tops, in content points
        std::size_t rows, teamRows;
    };
    // Hero 70 or 56, then each block after a 17-point divider; the list takes what is left.
    const Case cases[] = {
        {400, true, true, 5, 10, {70, 400 - 48 - 17 - 122 - 17, 400 - 48 - 17}, 3, 1},
        {600, false, false, 2, 5, {56, 600 - 74 - 17}, 5, 2},
        {700, false, true, 6, 30, {56, 700 - 126 - 17 - 122 - 17, 700 - 126 - 17}, 8, 4},
    };
    for (const Case& c : cases) {
        TimerWidgetData d = data(c.running);
        d.team = teamOf(c.members);
        d.snapshot.tasks.resize(std::size_t(c.tasks), d.snapshot.tasks.front());
        // The added tasks are copies of the first one, so each gets an id of its own. Counting
        // from 100 also keeps them apart from the hero's key "1".
        for (int i = 0; i < c.tasks; ++i) d.snapshot.tasks[std::size_t(i)].id = std::to_string(i + 100);
        if (!c.heat) d.snapshot.heatDays = std::nullopt;
        RenderedWidget w = render(d, WidgetFamily::large, {332, c.height});
        // At height 400 the team block of 22 + 26 = 48 starts at 352, its divider at 335, the heat
        // block at 213 and its divider at 196. That leaves 87 to 196 for the list: 109 points,
        // enough for the header and three rows (106) but not for four (134).
        EXPECT_EQ(dividerTops(w.tree, 0), c.dividers) << c.height;
        // Room is not the only limit. At height 700 the list has 345 points, enough for eleven
        // rows, yet shows eight of the 30 tasks; at 600 it shows all five there are.
        EXPECT_EQ(taskRows(w.tree).size(), c.rows) << c.height;
        EXPECT_EQ(teamRowCount(w.tree, d.team), c.teamRows) << c.height;
        EXPECT_EQ(findURL(w.tree, "horavo://stats").empty(), !c.heat) << c.height;
        EXPECT_DOUBLE_EQ(heroOf(w.tree, c.running ? "1" : "idle").frame.size.height, c.running ? 70 : 56);
        const Rect team = inContent(linkFrame(w.tree, "horavo://team"));
        EXPECT_DOUBLE_EQ(team.minY(), c.dividers.back() + 17) << c.height;
        EXPECT_DOUBLE_EQ(team.size.height, 22 + 26 * double(c.teamRows)) << c.height;
        EXPECT_EQ(tap(w, 166, team.midY()), "link horavo://team") << c.height;
    }
}

TEST(WidgetLarge, EmptyHeatDaysAndNoMembers) {
    // Heat days present but empty: the divider and the stats link around nothing.
    TimerWidgetData d = data(true);
    d.snapshot.heatDays = std::vector<int64_t>{};
    d.team = TeamSnapshot::empty();
    RenderedWidget w = render(d, WidgetFamily::large, {332, 350});
    EXPECT_EQ(dividerTops(w.tree, 0), (std::vector<double>{70, 333}));
    // The empty block has no size but still comes after its divider: 333 + 17 = 350, the very
    // bottom of the content.
    EXPECT_EQ(inContent(linkFrame(w.tree, "horavo://stats")), (Rect{{0, 350}, {0, 0}}));
    EXPECT_TRUE(findKind(w.tree, ViewKind::canvas).empty());
    // No members: no team block and no divider for it, even with room for one.
    RenderedWidget tall = render(d, WidgetFamily::large, {332, 700});
    EXPECT_EQ(dividerTops(tall.tree, 0).size(), 2u);
    EXPECT_TRUE(findURL(tall.tree, "horavo://team").empty());
}

TEST(WidgetExtraLarge, ColumnsRowsAndTheTeamBlock) {
    for (bool running : {true, false}) {
        TimerWidgetData d = data(running);
        // Twelve tasks are more than either state shows, so the eight rows below come from the
        // limit and not from the data.
        d.snapshot.tasks.resize(12, d.snapshot.tasks.back());
        for (std::size_t i = 0; i < 12; ++i) d.snapshot.tasks[i].id = std::to_string(i + 1);
        RenderedWidget w = render(d, WidgetFamily::extraLarge, {748, 350});
        const double heroHeight = running ? 70 : 56;
        // Two equal columns share the width with a 28-point gap: (748 - 28) / 2 = 360, so the
        // right column starts at 388.
        EXPECT_EQ(inContent(heroOf(w.tree, running ? "1" : "idle").frame), (Rect{{0, 0}, {360, heroHeight}}));
        EXPECT_EQ(taskRows(w.tree).size(), 8u) << running;
        for (const LaidOutNode* r : taskRows(w.tree)) EXPECT_DOUBLE_EQ(r->frame.size.width, 360);

        const Rect heat = inContent(linkFrame(w.tree, "horavo://stats"));
        EXPECT_EQ(heat, (Rect{{388, 0}, {360, 122}}));
        EXPECT_EQ(findText(w.tree, "Last 26 weeks").size(), 1u);
        const LaidOutNode& canvas = only(findKind(w.tree, ViewKind::canvas), "heat canvas");
        // No cell can start at -1, so a canvas without any fill fails the comparison below.
        double firstX = -1;
        for (const auto& c : canvas.canvas) {
            if (c.kind == GraphicsContext::Command::Kind::fill) {
                firstX = c.path.parts.at(0).rect.minX();
                break;
            }
        }
        EXPECT_DOUBLE_EQ(firstX, 5.75);
        EXPECT_EQ(dividerTops(w.tree, 388), (std::vector<double>{122}));
        const Rect team = inContent(linkFrame(w.tree, "horavo://team"));
        EXPECT_DOUBLE_EQ(team.minX(), 388);
        EXPECT_DOUBLE_EQ(team.minY(), 139);
        EXPECT_EQ(teamRowCount(w.tree, d.team), 4u);  // of the sample's five, four have time today
        EXPECT_EQ(tap(w, 388 + 180, 60), "link horavo://stats");
        EXPECT_EQ(tap(w, 388 + 180, team.midY()), "link horavo://team");
        EXPECT_EQ(tap(w, 388 + 180, 345), "widgetURL horavo://home");
        // 374 is the middle of the gap between the columns, which run to 360 and from 388.
        EXPECT_EQ(tap(w, 374, 200), "widgetURL horavo://home");
        // The middle of the first row, 14 points below the list header. The next tap lies 2 points
        // under the eighth row, where the list no longer reacts.
        EXPECT_EQ(tap(w, 180, heroHeight + 17 + 22 + 14), "intent WidgetStartIntent taskId=1");
        EXPECT_EQ(tap(w, 180, heroHeight + 17 + 22 + 28 * 8 + 2), "widgetURL horavo://home");

        // Offscreen renders carry no links: the blocks fall back to the widget's own URL.
        RenderedWidget off = render(d, WidgetFamily::extraLarge, {748, 350},
                                    sampleEnvironment().with(widgetOffscreenRender, true));
        EXPECT_TRUE(findKind(off.tree, ViewKind::link).empty());
        EXPECT_EQ(tap(off, 388 + 180, 60), "widgetURL horavo://home");
        EXPECT_EQ(tap(off, 388 + 180, team.midY()), "widgetURL horavo://home");
    }

    // Seven team rows fit under the heat block, twelve without it.
    for (bool heat : {true, false}) {
        TimerWidgetData d = data(false);
        d.team = teamOf(15);
        if (!heat) d.snapshot.heatDays = std::nullopt;
        RenderedWidget w = render(d, WidgetFamily::extraLarge, {748, 350});
        // Under the heat block 350 - 139 - 22 = 189 points remain, and 189 / 26 gives 7 whole
        // rows. Without it 350 - 22 = 328 points give 12.
        EXPECT_EQ(teamRowCount(w.tree, d.team), heat ? 7u : 12u);
        EXPECT_EQ(findURL(w.tree, "horavo://stats").empty(), !heat);
    }
}

TEST(WidgetExtraLarge, WithoutMembersTheHint) {
    struct Case {
        int64_t fetchedAt;
        const char* hint;
    };
    // The fetch time alone picks the hint: 0 stands for a team never loaded, while a real time
    // with no members means that nobody has tracked anything.
    for (Case c : {Case{0, "Open Horavo to load your team."}, Case{sampleNowMs, "Nobody has tracked time today."}}) {
        TimerWidgetData d = data(true);
        d.team = TeamSnapshot::empty();
        d.team.fetchedAt = c.fetchedAt;
        RenderedWidget w = render(d, WidgetFamily::extraLarge, {748, 350});
        const LaidOutNode& title = only(findText(w.tree, "Team today"), "title");
        const LaidOutNode& hint = only(findText(w.tree, c.hint), c.hint);
        EXPECT_EQ(inContent(title.frame).minX(), 388);
        EXPECT_DOUBLE_EQ(inContent(title.frame).midY(), 139 + 11);
        EXPECT_DOUBLE_EQ(inContent(hint.frame).minY(), 139 + 22 + 4);
        for (const LaidOutNode* t : {&title, &hint}) {
            EXPECT_DOUBLE_EQ(t->font.size, 12);
            EXPECT_EQ(t->style, Style::secondary());
        }
        EXPECT_EQ(title.font.weight, FontWeight::medium);
        // The team block stays a link without members, so tapping the hint opens the team as well.
        EXPECT_EQ(tap(w, 388 + 20, inContent(hint.frame).midY()), "link horavo://team");
    }
}

TEST(WidgetExtraLarge, RowCountsFromTheHeight) {
    struct Tasks {
        double height;
        bool running;
        int64_t rows;
    };
    for (Tasks c : {Tasks{600, false, 8}, Tasks{200, true, 3}, Tasks{150, false, 3}, Tasks{350, true, 8},
                    Tasks{-1e300, false, 3}, Tasks{1e300, false, 8}, Tasks{NAN, true, 3}, Tasks{INFINITY, false, 3},
                    Tasks{-INFINITY, true, 3}}) {
        // The free height is divided by 28, rounded down and held between 3 and 8. Running at 200:
        // 200 - 70 - 17 - 22 = 91 gives 3; idle at 150 only one row would fit, but 3 is the
        // minimum. NaN and both infinities give the minimum too, even plus infinity.
        EXPECT_EQ(WidgetExtraLarge::taskRows(c.height, c.running), c.rows) << c.height;
    }
    struct Team {
        double height;
        bool heat;
        int64_t rows;
    };
    for (Team c : {Team{500, true, 13}, Team{170, true, 1}, Team{300, false, 10}, Team{350, true, 7},
                   Team{350, false, 12}, Team{NAN, true, 1}, Team{INFINITY, false, 1}, Team{-1e300, true, 1},
                   Team{1e300, false, std::numeric_limits<int64_t>::max()}}) {
        // One row is the least and there is no upper limit but the integer type: 1e300 saturates
        // at the largest int64_t instead of overflowing. With heat at 500, 500 - 139 - 22 = 339
        // gives 13 rows.
        EXPECT_EQ(WidgetExtraLarge::teamRows(c.height, c.heat), c.rows) << c.height;
    }
    // W = 700 gives two columns of 336.
    RenderedWidget w = render(data(false), WidgetFamily::extraLarge, {700, 600});
    EXPECT_DOUBLE_EQ(heroOf(w.tree, "idle").frame.size.width, 336);
    EXPECT_DOUBLE_EQ(inContent(linkFrame(w.tree, "horavo://stats")).minX(), 364);
}

// Everything the hero draws lies inside its frame.
void expectInside(const LaidOutNode& n, const Rect& frame, const char* what) {
    // Only nodes that draw something are measured, since a container's frame paints nothing. The
    // check is vertical, and the small tolerance absorbs rounding in the sums of positions.
    if (n.kind == ViewKind::text || n.kind == ViewKind::timerText || n.kind == ViewKind::shape ||
        n.kind == ViewKind::image) {
        EXPECT_GE(n.frame.minY(), frame.minY() - 1e-9) << what << " " << n.text;
        EXPECT_LE(n.frame.maxY(), frame.maxY() + 1e-9) << what << " " << n.text;
    }
    for (const auto& c : n.children) expectInside(c, frame, what);
}

TEST(WidgetLargeHero, HeightsAndContentInsideTheFrame) {
    for (WidgetFamily f : {WidgetFamily::large, WidgetFamily::extraLarge}) {
        for (bool running : {true, false}) {
            RenderedWidget w = render(data(running), f, f == WidgetFamily::large ? Size{332, 350} : Size{748, 350});
            auto hero = heroes(w.tree);
            ASSERT_EQ(hero.size(), 1u);
            EXPECT_DOUBLE_EQ(hero[0].frame().size.height, running ? 70 : 56);
            expectInside(*hero[0].node, hero[0].frame(), running ? "running" : "idle");
            // The clock and the total shrink within their minimum scale factors.
            const LaidOutNode& big = only(findText(*hero[0].node, running ? "1:43:00" : "2h 1m"), "clock or total");
            EXPECT_LE(big.font.size, running ? 36 : 34);
            // The clock may shrink from 36 to 19.8 points and the total from 34 to 20.4; below
            // that the text would no longer keep its minimum scale.
            EXPECT_GE(big.font.size, running ? 36 * 0.55 : 34 * 0.6);
            EXPECT_EQ(hero[0].transition(),
                      Transition::scaled(0.97, UnitPoint::topLeading()).combined(Transition::opacity()));
        }
    }
    // The running hero: the pill at the bottom trailing edge, 3 points up.
    RenderedWidget w = render(data(true), WidgetFamily::large, {332, 350});
    const Rect pill = inContent(findIntent(w.tree, WidgetIntentValues::stop()).at(0).frame());
    EXPECT_DOUBLE_EQ(pill.maxX(), 332);
    // The hero is 70 points high, so 3 points up from its bottom is 67, and the 34-point pill
    // starts at 33.
    EXPECT_DOUBLE_EQ(pill.maxY(), 67);
    EXPECT_DOUBLE_EQ(pill.size.height, 34);
    EXPECT_DOUBLE_EQ(only(findText(heroOf(w.tree, "1"), "Code review"), "title").font.size, 15);
}

TEST(WidgetExtraLarge, TooShortPaintsNothingOutsideTheWidget) {
    // 120 points of content cannot hold the team block's one guaranteed row.
    RenderedWidget w = render(data(true), WidgetFamily::extraLarge, {748, 120});
    bool overflows = false;
    for (const auto& f : findKind(w.tree, ViewKind::text)) overflows |= f.frame().maxY() > w.size.height;
    // The clipping check means nothing unless content really sticks out. The team block needs 139
    // + 22 + 26 = 187 points and gets 120, so this guards the premise of the test.
    ASSERT_TRUE(overflows);
    Raster r = rasterize(w, 2);
    ASSERT_EQ(r.width, int(w.size.width * 2));
    ASSERT_EQ(r.height, int(w.size.height * 2));
    // The rounded corners stay clear.
    for (auto [x, y] : {std::pair{0, 0}, {r.width - 1, 0}, {0, r.height - 1}, {r.width - 1, r.height - 1}}) {
        // The fourth channel is alpha. A corner pixel with any opacity would mean that something
        // was painted past the rounded outline.
        EXPECT_EQ(r.pixel(x, y)[3], 0) << x << "," << y;
    }
}

}  // namespace
}  // namespace horavo
