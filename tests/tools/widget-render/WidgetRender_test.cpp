/*
 * Runs the widget render tool as a child process and checks its exit code, the lines it prints for
 * a --hit point, and the pictures it writes. Pictures are compared within a tolerance, with a
 * golden file or with another run of the tool, while printed lines must match exactly. A widget's
 * content comes from a sample state, a snapshot file, the placeholder or the stores. For the
 * stores, the test first writes them in its own process, and the tool finds them through the
 * environment it inherits, so the variables must be set before either side opens them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/ui/Painter.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "widgets/WidgetSamples.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;

// The code stays -1 until the child has been waited for, so a run that did not finish cannot look
// like success.
struct ToolRun {
    int code = -1;
    std::vector<std::string> lines;
};

// Each test gets its own scratch directory, and the tool is started with leak options made from
// that directory's path.
class WidgetRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool is built with the sanitizers too; the font libraries' caches
        // are not its leaks.
        lsan_.emplace("LSAN_OPTIONS", test::childLeakOptions(dir_.path()).c_str());
    }

    // Reads lines until the output ends and only then waits, so the tool cannot block on a full
    // pipe.
    ToolRun run(std::vector<std::string> args) {
        args.insert(args.begin(), WIDGET_RENDER);
        test::ChildProcess child(args);
        ToolRun r;
        while (auto line = child.readLine()) r.lines.push_back(*line);
        r.code = child.wait();
        return r;
    }

    // Arguments common to the timer runs, with the time and zone fixed so that the pictures do not
    // depend on when or where the test runs. They name no source: the caller appends --state or
    // --snapshot.
    std::vector<std::string> timer(const std::string& family, const std::string& scheme, const fs::path& out) {
        return {"--kind", "timer", "--now", "2026-12-16T14:00:00+01:00", "--tz", "Europe/Prague", "--family", family,
                "--scheme", scheme, "--mode", "fullColor", "--out", out.string()};
    }

    test::ScratchDirectory dir_;
    std::optional<test::ScopedEnv> lsan_;
};

TEST_F(WidgetRender, SampleStatesDrawTheTimerWidget) {
    const fs::path png = dir_.path() / "running.png";
    auto args = timer("small", "light", png);
    // The point lies on the stop button of the running widget, so the tool prints the intent
    // behind it as its single line.
    args.insert(args.end(), {"--state", "running", "--hit", "85,139"});
    ToolRun r = run(args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"intent WidgetStopIntent"}));
    // The same picture as the views draw in the test of their own.
    ui::Raster drawn = ui::readPNG(png.string());
    ui::Raster golden =
        ui::readPNG((fs::path(HORAVO_SOURCE_DIR) / "tests/widgets/views/golden/timer-small-running-light.png").string());
    EXPECT_TRUE(ui::test::withinTolerance(ui::test::compareImages(drawn, golden)));

    struct Case {
        const char* state;
        const char* family;
        const char* hit;
        const char* target;
    };
    // The target depends on the state and the point. On the small widget, 85,30 opens the running
    // task's own URL, while 85,141 in the idle state starts task 3 and names it as a parameter.
    // Places with no task behind them lead to the home URL.
    for (const Case& c : {Case{"running", "small", "85,30", "widgetURL horavo://task/1"},
                          Case{"idle", "small", "85,141", "intent WidgetStartIntent taskId=3"},
                          Case{"idle", "medium", "85,85", "widgetURL horavo://home"},
                          Case{"empty", "small", "85,85", "widgetURL horavo://home"},
                          Case{"signed-out", "medium", "300,30", "widgetURL horavo://home"}}) {
        auto a = timer(c.family, "dark", dir_.path() / "state.svg");
        a.insert(a.end(), {"--state", c.state, "--hit", c.hit});
        ToolRun state = run(a);
        EXPECT_EQ(state.code, 0) << c.state;
        EXPECT_EQ(state.lines, (std::vector<std::string>{c.target})) << c.state << " " << c.family;
    }
}

TEST_F(WidgetRender, StoredSnapshotThroughTheCodec) {
    // 1'797'426'000'000 ms is 2026-12-16 13:00 UTC, the same instant as the --now of 14:00+01:00
    // in timer(), so the stored snapshot is neither stale nor from the future when drawn.
    WidgetSnapshot s = WidgetSamples::snapshot(true, Date::fromMs(1'797'426'000'000), DayCalc(TimeZone::utc()));
    // An id with a space and a slash shows that it is escaped for the URL: they become %20 and
    // %2F, and the slash cannot split the id into two path segments.
    s.running->taskId = "a b/c";
    const fs::path json = dir_.path() / "snapshot.json";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the tool opens it.
    std::ofstream(json) << JSONEncoder{}.encode(s);
    auto args = timer("small", "light", dir_.path() / "stored.png");
    args.insert(args.end(), {"--snapshot", json.string(), "--hit", "85,30"});
    ToolRun r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"widgetURL horavo://task/a%20b%2Fc"}));

    // Well-formed JSON without the rest of a snapshot's fields. This and the missing file below
    // end with 1, a failure to load, not the 2 of refused arguments.
    std::ofstream(dir_.path() / "broken.json") << "{\"signedIn\": true}";
    args = timer("small", "light", dir_.path() / "broken.png");
    args.insert(args.end(), {"--snapshot", (dir_.path() / "broken.json").string()});
    EXPECT_EQ(run(args).code, 1);
    args = timer("small", "light", dir_.path() / "missing.png");
    args.insert(args.end(), {"--snapshot", (dir_.path() / "missing.json").string()});
    EXPECT_EQ(run(args).code, 1);
}

TEST_F(WidgetRender, RefusesBadArguments) {
    const fs::path out = dir_.path() / "x.png";
    // Each row has one thing wrong: an unknown value, two sources at once, a family the kind does
    // not support, or a source that does not go with the kind or view. "Small" shows that family
    // names are case-sensitive.
    std::vector<std::vector<std::string>> bad{
        {"--kind", "timer", "--state", "paused", "--family", "small"},
        {"--kind", "timer", "--state", "idle", "--tz", "Nowhere/Land", "--family", "small"},
        {"--kind", "timer", "--state", "idle", "--now", "yesterday", "--family", "small"},
        {"--kind", "timer", "--state", "idle", "--snapshot", "s.json", "--family", "small"},
        {"--kind", "timer", "--preview", "--state", "idle", "--family", "small"},
        {"--kind", "team", "--snapshot", "s.json", "--family", "small"},
        {"--kind", "clock", "--state", "idle", "--family", "small"},
        {"--kind", "HoravoTeam", "--state", "idle", "--family", "extraLarge"},
        {"--kind", "HoravoTimer", "--state", "idle", "--family", "Small"},
        {"--view", "signed-out", "--state", "idle", "--family", "small"},
    };
    for (auto args : bad) {
        // Supplies the remaining options, so their absence cannot be the cause of the refusal.
        // `args` is a copy, and run() puts the tool's path into a copy of its own, so indexes 1
        // and 3 in the message still point into the row.
        args.insert(args.end(), {"--scheme", "light", "--mode", "fullColor", "--out", out.string()});
        EXPECT_EQ(run(args).code, 2) << args[1] << " " << args[3];
    }
    // The rows share one output path, so a single check covers them: a refused run must not leave
    // a file.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(WidgetRender, EntriesFromTheStoresThePlaceholderOrASampleState) {
    // The stores of the test's own, holding what the running sample holds.
    const test::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "data").c_str());
    // Both variables are set before the defaults are opened, so the test writes to scratch stores
    // and not to the user's. They hold until the test ends, which covers each run of the tool.
    const test::ScopedEnv home("HOME", (dir_.path() / "home").c_str());
    fs::create_directories(dir_.path() / "data");
    fs::create_directories(dir_.path() / "home");
    ::setenv("TZ", "Europe/Prague", 1);
    // The same instant as the --now passed below. DayCalc::current() takes the local zone, which
    // is why TZ was set to the zone given by --tz.
    const Date now = Date::fromMs(1'797'426'000'000);
    auto defaults = AppGroup::defaults();
    SnapshotStore(defaults).save(WidgetSamples::snapshot(true, now, DayCalc::current()));
    TeamSnapshotStore(defaults).save(WidgetSamples::team(now, DayCalc::current()));

    // An empty `source` leaves the tool to read the stores. Each call overwrites the same file, so
    // the picture is returned in memory. The exit code is checked with EXPECT because ASSERT
    // cannot be used in a lambda that returns a value.
    auto picture = [&](std::vector<std::string> source, const std::string& kind, const std::string& family) {
        const fs::path png = dir_.path() / "entry.png";
        std::vector<std::string> args{"--kind", kind, "--family", family, "--now", "2026-12-16T14:00:00+01:00",
                                      "--tz", "Europe/Prague", "--out", png.string()};
        args.insert(args.end(), source.begin(), source.end());
        EXPECT_EQ(run(args).code, 0) << kind << " " << family;
        return ui::readPNG(png.string());
    };
    for (const auto& [kind, family] : std::vector<std::pair<std::string, std::string>>{
             {"HoravoTimer", "large"}, {"HoravoTimer", "small"}, {"HoravoTeam", "medium"}}) {
        // The reference for both checks below: the stores were filled from the same sample, so the
        // live picture should look like this one.
        const ui::Raster sample = picture({"--state", "running"}, kind, family);
        // Live: the provider's entry on the stores, dated --now.
        EXPECT_TRUE(ui::test::withinTolerance(ui::test::compareImages(picture({}, kind, family), sample)))
            << kind << " " << family;
        // The placeholder is the running sample too.
        EXPECT_TRUE(ui::test::withinTolerance(ui::test::compareImages(picture({"--preview"}, kind, family), sample)))
            << kind << " " << family;
    }
    // The page store is read too.
    const ui::Raster firstPage = picture({}, "HoravoTimer", "large");
    // Moves the stored page on by one. The next run is a new process, so its picture can change
    // only if the tool reads the page from the store.
    WidgetPageStore(defaults).move(1);
    EXPECT_FALSE(ui::test::withinTolerance(ui::test::compareImages(picture({}, "HoravoTimer", "large"), firstPage)));
}

}  // namespace
}  // namespace horavo
