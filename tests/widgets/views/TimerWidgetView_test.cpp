/*
 * Checks the timer widget at three depths: the laid-out tree, single pixels of a drawn image, and
 * whole images against stored ones. Snapshots come from sample(running) at a fixed instant, and
 * tests change their own copy before rendering it. The small and medium layouts are mostly built
 * directly, while the content and golden tests go through the outer views that choose a layout by
 * family and sign-in state. A tap is checked as text, which reads as an intent with its parameters
 * or as a URL.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/widgets/views/TimerViewsFixture.h"
#include "widgets/views/TeamWidgetContent.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetIntents.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
using namespace ui;
using ::horavo::test::expectTheStoreNoteInPlaceOfTheCall;
using ::horavo::test::only;
using ::horavo::test::sample;
using ::horavo::test::sampleEnvironment;
using ::horavo::test::sampleNow;
using ::horavo::test::sampleNowMs;

RenderedWidget render(const View& v, WidgetFamily family, ColorScheme scheme = ColorScheme::light) {
    return renderWidget(v, family, sampleEnvironment(scheme));
}

// Builds the small layout itself, passing by the outer view that would first look at the sign-in
// state. The medium helper does the same.
RenderedWidget small(const WidgetSnapshot& s) { return render(WidgetSmall{s, sampleNow()}.body(), WidgetFamily::small); }
RenderedWidget medium(const WidgetSnapshot& s) {
    return render(WidgetMedium{s, sampleNow()}.body(), WidgetFamily::medium);
}

// The transition recorded on an identity's view, inside or outside the identity.
std::optional<Transition> transitionOf(const Found& identity) {
    // A transition set outside the identity wins over one found further in.
    if (auto t = identity.transition()) return t;
    // Goes down while a node has exactly one child, so what it meets still belongs to the identity
    // as a whole. At a branch it stops, as a transition there could be that of one sibling.
    for (const LaidOutNode* n = identity.node; n->children.size() == 1; n = &n->children.front()) {
        if (n->transition) return n->transition;
    }
    return std::nullopt;
}

// The frame of the nearest flexible frame around a found view.
Rect flexibleFrameAround(const Found& f) {
    // Reads the ancestors from the back, where the nearest one is.
    for (auto it = f.ancestors.rbegin(); it != f.ancestors.rend(); ++it) {
        if ((*it)->kind == ViewKind::flexibleFrame) return (*it)->frame;
    }
    // With no such ancestor the result is an empty rectangle, which fails the comparison with a
    // real frame.
    return {};
}

std::string tap(const RenderedWidget& w, Point p) { return hitTest(w.tree, p).description(); }

// Collects the buttons that start a task, so the stop pill is left out. The pointers lead into the
// tree and are good just as long as the rendered widget lives, so keep that widget in a variable
// while using them.
std::vector<const LaidOutNode*> rows(const LaidOutNode& tree) {
    std::vector<const LaidOutNode*> out;
    for (const auto& f : findKind(tree, ViewKind::button)) {
        if (f.node->intent && f.node->intent->type == "WidgetStartIntent") out.push_back(f.node);
    }
    return out;
}

// Copies the ids out as strings, so unlike rows it may be given the tree of a temporary widget.
std::vector<std::string> rowIds(const LaidOutNode& tree) {
    std::vector<std::string> ids;
    // The first parameter of the start intent is the task id. at() throws if the intent has none,
    // where an index would read past the end.
    for (const LaidOutNode* r : rows(tree)) ids.push_back(r->intent->parameters.at(0).second);
    return ids;
}

TEST(WidgetSmall, RunningTitleClockAndStopPill) {
    RenderedWidget w = small(sample(true));
    EXPECT_EQ(findText(w.tree, "Code review").size(), 1u);
    EXPECT_EQ(findText(w.tree, "Since 12:17").size(), 1u);
    // The sample timer started at 12:17 and the instant is 14:00, which makes 1:43:00.
    const LaidOutNode& clock = only(findText(w.tree, "1:43:00"), "clock");
    EXPECT_DOUBLE_EQ(clock.font.size, 30);
    auto pills = findIntent(w.tree, WidgetIntentValues::stop());
    ASSERT_EQ(pills.size(), 1u);
    // The pill fills the content's width, x from 16 to 154, and ends at 124 + 30 = 154, the bottom
    // edge of the content frame checked below.
    EXPECT_EQ(pills[0].frame(), (Rect{{16, 124}, {138, 30}}));
    EXPECT_TRUE(rows(w.tree).empty());
    // The middle of the pill: 16 + 138 / 2 = 85 and 124 + 30 / 2 = 139. The points tried next lie
    // above it and open the task instead.
    EXPECT_EQ(tap(w, {85, 139}), "intent WidgetStopIntent");
    const Rect title = only(findText(w.tree, "Code review"), "title").frame;
    EXPECT_EQ(tap(w, {title.midX(), title.midY()}), "widgetURL horavo://task/1");
    EXPECT_EQ(tap(w, {85, 100}), "widgetURL horavo://task/1");

    // The view's identity is the running task's id, so a change of task replaces the view, and the
    // transition makes that a fade.
    auto identity = findIdentity(w.tree, "1");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(transitionOf(identity[0]), Transition::opacity());
    EXPECT_EQ(flexibleFrameAround(identity[0]), (Rect{{16, 16}, {138, 138}}));

    WidgetSnapshot pending = sample(true);
    // A start not yet confirmed shows its own caption in place of the start time.
    pending.running->pending = true;
    RenderedWidget starting = small(pending);
    EXPECT_EQ(findText(starting.tree, "Starting…").size(), 1u);
    EXPECT_TRUE(findText(starting.tree, "Since 12:17").empty());
}

TEST(WidgetSmall, IdleHeroAndThreeRows) {
    RenderedWidget w = small(sample(false));
    const LaidOutNode& caption = only(findText(w.tree, "Not tracking"), "caption");
    const LaidOutNode& total = only(findText(w.tree, "2h 1m"), "total");
    EXPECT_DOUBLE_EQ(total.font.size, 30);
    EXPECT_DOUBLE_EQ(caption.frame.minY(), 16);
    EXPECT_LT(caption.frame.maxY(), total.frame.minY());
    EXPECT_EQ(rowIds(w.tree), (std::vector<std::string>{"1", "2", "3"}));
    auto r = rows(w.tree);
    for (std::size_t i = 0; i < r.size(); ++i) {
        // Three rows of 26 make 78 and stand on the bottom edge at 154, so their tops are at 76,
        // 102 and 128.
        EXPECT_EQ(r[i]->frame, (Rect{{16, 154 - 78 + 26.0 * i}, {138, 26}})) << i;
    }
    // Rows in the small layout show no today texts, and play glyphs.
    EXPECT_TRUE(findText(w.tree, "21m").empty());
    EXPECT_TRUE(findText(w.tree, "10m").empty());
    auto glyphs = findKind(w.tree, ViewKind::image);
    ASSERT_EQ(glyphs.size(), 3u);
    for (const auto& g : glyphs) EXPECT_EQ(g.node->symbol, "play.circle");
    for (const char* id : {"1", "2", "3"}) EXPECT_EQ(findIdentity(w.tree, id).size(), 1u) << id;
    // y = 60 is above the first row, whose top is 76, so the tap falls through to the widget's own
    // link.
    EXPECT_EQ(tap(w, {85, 60}), "widgetURL horavo://home");
    // 154 - 13 = 141 is the middle of the third row, which runs from 128 to 154.
    EXPECT_EQ(tap(w, {85, 154 - 13}), "intent WidgetStartIntent taskId=3");
    EXPECT_EQ(transitionOf(findIdentity(w.tree, "idle").at(0)), Transition::opacity());
    // Of five tasks only the first three show.
    EXPECT_EQ(rowIds(small(sample(false)).tree).size(), 3u);
}

TEST(WidgetSmall, WithoutTasksTheHintAtTheBottom) {
    WidgetSnapshot s = sample(false);
    s.tasks.clear();
    RenderedWidget w = small(s);
    EXPECT_EQ(findText(w.tree, "Not tracking").size(), 1u);
    const LaidOutNode& hint = only(findText(w.tree, "Create a task in Horavo to start."), "hint");
    EXPECT_DOUBLE_EQ(hint.frame.maxY(), 154);
    // The hint needs two lines at this width; its bottom edge stays at 154, so it grows upwards.
    EXPECT_EQ(hint.lineCount, 2);
    EXPECT_DOUBLE_EQ(hint.font.size, 11);
    EXPECT_EQ(hint.style, Style::secondary());
    EXPECT_TRUE(rows(w.tree).empty());
}

TEST(WidgetMedium, IdleColumns) {
    RenderedWidget w = medium(sample(false));
    auto left = findIdentity(w.tree, "idle");
    ASSERT_EQ(left.size(), 1u);
    // The left column ends at 16 + 158 = 174. The right one starts at 190, which leaves a gap of
    // 16, and has the same width.
    EXPECT_EQ(flexibleFrameAround(left[0]), (Rect{{16, 16}, {158, 138}}));
    EXPECT_EQ(transitionOf(left[0]), Transition::opacity());
    const LaidOutNode& header = only(findText(w.tree, "Start"), "header");
    EXPECT_DOUBLE_EQ(header.frame.minX(), 190);
    EXPECT_DOUBLE_EQ(header.frame.minY(), 16);
    EXPECT_EQ(header.font.weight, FontWeight::medium);
    EXPECT_EQ(rowIds(w.tree), (std::vector<std::string>{"1", "2", "3", "4"}));
    const auto r = rows(w.tree);
    EXPECT_DOUBLE_EQ(r.front()->frame.minY(), header.frame.maxY() + 2);
    // With the first row 2 below the header and the last one ending at 154, the four rows fill the
    // column to the bottom.
    EXPECT_DOUBLE_EQ(r.back()->frame.maxY(), 154);
    for (const LaidOutNode* row : r) {
        EXPECT_DOUBLE_EQ(row->frame.minX(), 190);
        EXPECT_DOUBLE_EQ(row->frame.size.width, 158);
    }
    const LaidOutNode& last = only(findText(w.tree, "Last: Code review"), "last");
    EXPECT_DOUBLE_EQ(last.frame.maxY(), 154);
    EXPECT_EQ(last.lineCount, 1);
    EXPECT_DOUBLE_EQ(only(findText(w.tree, "2h 1m"), "total").font.size, 32);
    EXPECT_EQ(tap(w, {85, 100}), "widgetURL horavo://home");
}

TEST(WidgetMedium, RunningSwitchesToTheOthers) {
    RenderedWidget w = medium(sample(true));
    EXPECT_EQ(findText(w.tree, "Switch to").size(), 1u);
    // Task 1 is running and is taken out before the limit of four applies, so task 5 moves up and
    // the column stays full.
    EXPECT_EQ(rowIds(w.tree), (std::vector<std::string>{"2", "3", "4", "5"}));
    auto pills = findIntent(w.tree, WidgetIntentValues::stop());
    ASSERT_EQ(pills.size(), 1u);
    EXPECT_EQ(pills[0].frame(), (Rect{{16, 124}, {158, 30}}));
    EXPECT_DOUBLE_EQ(only(findText(w.tree, "1:43:00"), "clock").font.size, 32);
    EXPECT_EQ(only(findText(w.tree, "Code review"), "title").lineCount, 1);
    EXPECT_EQ(findIdentity(w.tree, "1").size(), 1u);
    // In this layout the left column opens the home link, where the small layout opens the running
    // task at the same point.
    EXPECT_EQ(tap(w, {85, 100}), "widgetURL horavo://home");
    EXPECT_EQ(tap(w, {95, 139}), "intent WidgetStopIntent");

    // The second of six items runs: the first, third, fourth and fifth show.
    WidgetSnapshot s = sample(false);
    // The idle sample holds more, as the extraLarge case below lists eight, so this cuts it to
    // six. Without the running task 2 five are left, and the limit of four drops task 6.
    s.tasks.resize(6);
    s.running = WidgetSnapshot::Running{"2", "Client portal redesign", "#ef6c00", sampleNowMs - 60'000, std::nullopt};
    EXPECT_EQ(rowIds(medium(s).tree), (std::vector<std::string>{"1", "3", "4", "5"}));
}

TEST(WidgetMedium, SwitchToLeavesOutTheRunningTaskWhateverTheSpellingOfItsId) {
    WidgetSnapshot s = sample(false);
    // The task has é as one code point and the running timer has e with a combining accent.
    // Compared byte by byte they would differ, and the running task would show up as a row between
    // 1 and 3.
    s.tasks[1].id = "caf\u00e9";
    s.running = WidgetSnapshot::Running{"cafe\u0301", s.tasks[1].name, "#ef6c00", sampleNowMs - 60'000, std::nullopt};
    EXPECT_EQ(rowIds(medium(s).tree), (std::vector<std::string>{"1", "3", "4", "5"}));
}

TEST(WidgetMedium, WithoutTasksOnlyTheHeader) {
    WidgetSnapshot s = sample(false);
    s.tasks.clear();
    RenderedWidget w = medium(s);
    EXPECT_EQ(findText(w.tree, "Start").size(), 1u);
    EXPECT_TRUE(rows(w.tree).empty());
    // The line naming the last task has to go too; a prefix search finds it whatever the task's
    // name.
    EXPECT_TRUE(findAll(w.tree, [](const LaidOutNode& n) {
                    return n.kind == ViewKind::text && n.text.rfind("Last: ", 0) == 0;
                }).empty());
    EXPECT_EQ(findKind(w.tree, ViewKind::spacer).size(), 2u);  // one per column
}

TEST(TimerWidgetContent, FamiliesAndTheSignedOutView) {
    TimerWidgetData idle{sample(false), WidgetSamples::team(sampleNow(), DayCalc::current()), 0, 1};
    TimerEntry entry{sampleNow(), idle};
    // Small shows three rows; the large layouts as many as their height allows.
    for (auto [f, count] : {std::pair{WidgetFamily::small, 3u}, {WidgetFamily::large, 4u}, {WidgetFamily::extraLarge, 8u}}) {
        RenderedWidget w = render(TimerWidgetView{entry}.body(), f);
        std::vector<std::string> want;
        for (unsigned i = 1; i <= count; ++i) want.push_back(std::to_string(i));
        EXPECT_EQ(rowIds(w.tree), want) << rawValue(f);
        EXPECT_EQ(findText(w.tree, "Not tracking").size(), 1u);
        // One check for both directions: the stats link must be missing in small and present in
        // the two large layouts.
        EXPECT_EQ(findURL(w.tree, "horavo://stats").empty(), f == WidgetFamily::small) << rawValue(f);
    }
    RenderedWidget m = render(TimerWidgetView{entry}.body(), WidgetFamily::medium);
    EXPECT_EQ(rowIds(m.tree).size(), 4u);
    EXPECT_EQ(findText(m.tree, "Last: Code review").size(), 1u);

    // Signed out shows the signed-out view, whatever else the snapshot holds.
    TimerWidgetData out{sample(true), {}, 0, 1};
    // The snapshot keeps its running timer, so the missing clock and stop button below are the
    // work of this flag alone.
    out.snapshot.signedIn = false;
    for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge}) {
        RenderedWidget w = render(TimerWidgetContent{out, sampleNow()}.body(), f);
        EXPECT_EQ(findText(w.tree, "Open Horavo and sign in to start tracking.").size(), 1u) << rawValue(f);
        EXPECT_TRUE(findIntent(w.tree, WidgetIntentValues::stop()).empty());
        EXPECT_TRUE(findText(w.tree, "1:43:00").empty());
        EXPECT_EQ(tap(w, {85, 85}), "widgetURL horavo://home");
    }

    // The shared store unreadable: the same view with the store's note.
    TimerWidgetData unreadable{WidgetSnapshot::signedOut(), {}, 0, 1, true};
    for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge}) {
        SCOPED_TRACE(rawValue(f));
        // Both sides are drawn in the same family, because the helper compares their frames
        // directly.
        expectTheStoreNoteInPlaceOfTheCall(render(TimerWidgetContent{unreadable, sampleNow()}.body(), f),
                                           render(TimerWidgetContent{out, sampleNow()}.body(), f));
    }
}

TEST(WidgetSmall, TaskLinkIsOneEncodedSegment) {
    WidgetSnapshot s = sample(true);
    s.running->taskId = "a b/c";
    RenderedWidget w = small(s);
    // The slash in the id becomes %2F, otherwise the link would have one more path segment. The
    // identity checked next keeps the raw id.
    EXPECT_EQ(tap(w, {85, 30}), "widgetURL horavo://task/a%20b%2Fc");
    EXPECT_EQ(findIdentity(w.tree, "a b/c").size(), 1u);
    // A segment of one or two bare dots has a special meaning in a URL path and would be resolved
    // away, so the dots are written as %2E. The percent sign is encoded as well, or %25 could not
    // be told from an escape. An empty id leaves the link ending in a slash.
    for (auto [id, link] : {std::pair{"", "horavo://task/"}, {".", "horavo://task/%2E"}, {"..", "horavo://task/%2E%2E"},
                            {"x?y#z%", "horavo://task/x%3Fy%23z%25"}}) {
        s.running->taskId = id;
        EXPECT_EQ(tap(small(s), {85, 30}), std::string("widgetURL ") + link) << id;
    }
}

TEST(WidgetSmall, ExtremeStartsRenderOnOneLine) {
    // Subtracting the lowest int64_t from the current time overflows, so the elapsed time cannot
    // be a plain difference. Start 0 is 499285 hours before the sample instant, a very wide clock
    // text. The highest value and one hour ahead lie in the future and have to read 0:00:00.
    for (int64_t start : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{0},
                          sampleNowMs + 3'600'000}) {
        WidgetSnapshot s = sample(true);
        s.running->startTime = start;
        for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium}) {
            RenderedWidget w = f == WidgetFamily::small ? small(s) : medium(s);
            // Found by kind, since the text differs with each start.
            auto clock = findKind(w.tree, ViewKind::timerText);
            ASSERT_EQ(clock.size(), 1u);
            EXPECT_EQ(clock[0].node->lineCount, 1) << start;
            if (start > sampleNowMs) {
                EXPECT_EQ(clock[0].node->text, "0:00:00") << start;
            }
            // Drawing at scale 2 takes the extreme values through the painter too, and gives two
            // pixels for each point of width.
            Raster r = rasterize(w, 2);
            EXPECT_EQ(r.width, int(w.size.width * 2));
        }
    }
}

// Draws the large layout in each rendering mode and compares two pixels of the stop symbol. The
// tree can't show this, because a square and a disc that end up in the same colour still have
// correct nodes.
TEST(TimerWidgetContent, TheStopSquareStaysVisibleOutsideFullColour) {
    // Settings kept in memory give the background the same input on every machine.
    InMemoryDefaultsSuite defaults;
    const TeamSnapshot team = WidgetSamples::team(sampleNow(), DayCalc::current());
    TimerEntry entry{sampleNow(), {sample(true), team, 0, 1}};
    struct Case {
        const char* name;
        EnvironmentValues environment;
    };
    for (const Case& c :
         {Case{"accented", sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::accented)},
          Case{"vibrant", sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::vibrant)},
          Case{"monochrome preview", sampleEnvironment().with(widgetMonochromePreview, true)},
          Case{"full colour", sampleEnvironment()}}) {
        SCOPED_TRACE(c.name);
        RenderedWidget w = renderWidget(horavoWidgetBackground(TimerWidgetView{entry}.body(), defaults),
                                        WidgetFamily::large, c.environment);
        const auto glyphs = findAll(w.tree, [](const LaidOutNode& n) { return n.symbol == "stop.circle.fill"; });
        ASSERT_EQ(glyphs.size(), 1u);
        const Rect r = glyphs[0].frame();
        // The process id keeps test processes that run at the same time from writing over each
        // other's file. The cases of one process share the name, which works because each removes
        // the file before the next begins.
        const fs::path png = fs::temp_directory_path() / ("horavo-stop-square-" + std::to_string(::getpid()) + ".png");
        ASSERT_TRUE(writePNG(w, png.string(), 2));
        const Raster pixels = readPNG(png.string());
        fs::remove(png);
        // The square's centre against the disc between the square and the rim.
        const auto square = pixels.pixel(int(r.midX() * 2), int(r.midY() * 2));
        // A fifth of the way in from the left edge, at mid height. Points are doubled to match the
        // image's scale: a symbol 30 wide at x = 100 is read at 106, which is pixel 212.
        const auto disc = pixels.pixel(int((r.minX() + 0.2 * r.size.width) * 2), int(r.midY() * 2));
        int difference = 0;
        // Keeps the largest difference over the three colour channels, so a strong contrast in one
        // channel is enough to pass.
        for (int ch = 0; ch < 3; ++ch) difference = std::max(difference, std::abs(int(square[ch]) - int(disc[ch])));
        EXPECT_GT(difference, 60) << "square " << int(square[0]) << "," << int(square[1]) << "," << int(square[2])
                                  << " disc " << int(disc[0]) << "," << int(disc[1]) << "," << int(disc[2]);
    }
}

// Golden images: 2x PNGs compared with the view layer's tolerance.
struct GoldenCase {
    // Names both the image file, without its extension, and the test, so it has to be unique.
    const char* name;
    WidgetFamily family;
    ColorScheme scheme;
    // Has no effect on the picture when team is set, since the timer's entry is then not drawn.
    bool running;
    WidgetRenderingMode mode = WidgetRenderingMode::fullColor;
    bool team = false;  // the team widget with the sample team
};

class TimerGolden : public ::testing::TestWithParam<GoldenCase> {};

// Draws one case at scale 2 and compares it with the stored image of the same name. In update mode
// it stores the drawing instead and ends there.
TEST_P(TimerGolden, MatchesTheCommittedImage) {
    const GoldenCase& c = GetParam();
    InMemoryDefaultsSuite defaults;
    const TeamSnapshot team = WidgetSamples::team(sampleNow(), DayCalc::current());
    TimerEntry entry{sampleNow(), {sample(c.running), team, 0, 1}};
    // Both kinds of content come out as a View, so the background, the environment and the
    // comparison are shared.
    View content = c.team ? TeamWidgetContent{team, true, sampleNow()}.body() : TimerWidgetView{entry}.body();
    RenderedWidget w = renderWidget(horavoWidgetBackground(content, defaults), c.family,
                                    sampleEnvironment(c.scheme).with(keys::widgetRenderingMode, c.mode));
    Raster actual = rasterize(w, 2);
    // Built from the source directory given at compile time, so the images are found from any
    // working directory.
    fs::path golden = fs::path(HORAVO_SOURCE_DIR) / "tests/widgets/views/golden" / (std::string(c.name) + ".png");
    // HORAVO_UPDATE_GOLDEN=1 rewrites the committed images.
    const char* update = std::getenv("HORAVO_UPDATE_GOLDEN");
    // Just the exact value 1 turns rewriting on; an empty value or 0 compares as usual. The test
    // then ends as skipped, so a rewriting run can't be taken for a passed comparison.
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(writePNG(actual, golden.string()));
        GTEST_SKIP() << "rewrote " << golden;
    }
    Raster expected = readPNG(golden.string());
    // An image without width means that none was read. Stopping here names the file, where the
    // comparison would report a mere mismatch.
    ASSERT_GT(expected.width, 0) << "no golden image " << golden;
    auto d = ui::test::compareImages(actual, expected);
    if (!ui::test::withinTolerance(d)) {
        // The drawing and its difference image go to the build directory, which keeps a failed run
        // from changing the stored images.
        fs::path out = fs::path(HORAVO_BINARY_DIR) / "test-output" / "widget-views";
        fs::create_directories(out);
        writePNG(actual, (out / (std::string(c.name) + "-actual.png")).string());
        writePNG(ui::test::differenceImage(actual, expected), (out / (std::string(c.name) + "-diff.png")).string());
        // offShare is a fraction, so 0.02 prints as 2%.
        ADD_FAILURE() << c.name << ": " << d.offShare * 100 << "% of pixels off, mean difference " << d.meanDifference
                      << "; actual and difference under " << out;
    }
}

// The cases cover the four families, both schemes, one accented drawing and one of the team
// widget. A new case needs its image written once in update mode before it can pass.
INSTANTIATE_TEST_SUITE_P(Images, TimerGolden,
                         ::testing::Values(GoldenCase{"timer-small-running-light", WidgetFamily::small,
                                                      ColorScheme::light, true},
                                           GoldenCase{"timer-medium-idle-dark", WidgetFamily::medium,
                                                      ColorScheme::dark, false},
                                           GoldenCase{"timer-large-running-light", WidgetFamily::large,
                                                      ColorScheme::light, true},
                                           GoldenCase{"timer-extraLarge-idle-dark", WidgetFamily::extraLarge,
                                                      ColorScheme::dark, false},
                                           GoldenCase{"timer-extraLarge-running-accented", WidgetFamily::extraLarge,
                                                      ColorScheme::light, true, WidgetRenderingMode::accented},
                                           GoldenCase{"team-medium-light", WidgetFamily::medium, ColorScheme::light,
                                                      false, WidgetRenderingMode::fullColor, true}),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in these names
                             // but no dashes, so timer-small-running-light runs as
                             // timer_small_running_light. The image file keeps its dashes.
                             std::string n = info.param.name;
                             for (auto& ch : n) if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace horavo
