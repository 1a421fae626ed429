// A live window started while another program holds the whole suite file,
// under a virtual X server of the test's own, with no other process
// changing anything or posting a reload: it draws what it can at once (the
// store cannot be read), and once the hold has ended it shows the signed-in
// state within seconds, not at the next reload of the day. What it shows is
// compared with the render tool's picture of the live entry.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/model/ISODate.h"
#include "kit/widgetdata/CredentialStore.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/XvfbServer.h"
#include "tests/tools/widget-host/HeldSuiteFile.h"
#include "tests/tools/widget-host/SignInSupport.h"
#include "tests/tools/widget-window/XClient.h"
#include "tools/widget-render/Compose.h"
#include "tools/widget-window/WidgetWindow.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HeldSuiteWindow, AWindowStartedBesideAHeldSuiteShowsTheSignedInStateSoonAfterItOpens) {
    const test::ScratchDirectory dir;
    const test::XvfbServer xvfb;
    const test::ScopedEnv lsan("LSAN_OPTIONS", test::childLeakOptions(dir.path(), "leak:libX11.so\n").c_str());
    const test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    const test::ScopedEnv tz("TZ", "Europe/Prague");
    test::XClient x(xvfb.display());
    test::HeldSuiteFile held(dir.path());
    ASSERT_TRUE(held.hold());
    const auto holdUntil = Clock::now() + test::holdLength();
    test::ChildProcess window(held.unheard({WIDGET_WINDOW, "--kind", "HoravoTimer", "--family", "large"}),
                              test::ChildProcess::Options{std::nullopt, true});
    // The window repaints its entry every second: a paint of another entry
    // date is one of a new timeline. None once `deadline` has passed.
    std::int64_t drawn = -1;
    const auto nextEntry = [&](Clock::time_point deadline) -> std::optional<std::int64_t> {
        while (Clock::now() < deadline) {
            const auto line = window.readLineWithin(3min);
            if (!line) return std::nullopt;
            if (!line->starts_with("painted HoravoTimer large ")) continue;
            const std::int64_t date = std::stoll(line->substr(line->rfind(' ') + 1));
            if (std::exchange(drawn, date) != date) return date;
        }
        return std::nullopt;
    };
    // Its first paint, of the first timeline, is of a store it cannot read.
    ASSERT_TRUE(nextEntry(Clock::now() + 3min)) << "the window never painted";
    while (Clock::now() < holdUntil && nextEntry(holdUntil)) {
    }
    held.release();
    const auto released = Clock::now();
    const auto timer = x.find("HoravoTimer large");
    ASSERT_TRUE(timer);

    // Each new entry from here is compared with the live entry at its date,
    // until one shows it; the deadline only ends a test that fails.
    std::optional<Clock::duration> shownAfter;
    int renders = 0;
    while (!shownAfter) {
        const auto date = nextEntry(released + 3min);
        ASSERT_TRUE(date) << "the window never showed the signed-in state";
        const auto paintedAt = Clock::now() - released;
        const fs::path png = dir.path() / ("render-" + std::to_string(++renders) + ".png");
        test::ChildProcess render({WIDGET_RENDER, "--kind", "HoravoTimer", "--family", "large", "--now",
                                   ISODate::string(*date), "--out", png.string()});
        render.readAll();
        ASSERT_EQ(render.wait(), 0);
        const ui::Raster expected =
            render::onBackdrop(ui::readPNG(png.string()), window::WindowSettings{}.backdrop);
        if (ui::test::withinTolerance(ui::test::compareImages(x.screenshot(*timer), expected))) {
            shownAfter = paintedAt;
        }
    }
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*shownAfter);
    RecordProperty("shownAfterReleaseMs", static_cast<int>(after.count()));
    // Seconds on an idle machine; the bound is far from the next reload of
    // the day (15 min), with room for a loaded one.
    EXPECT_LT(after, 40s);

    x.requestClose(*timer);
    while (window.readLineWithin(30s)) {
    }
    EXPECT_TRUE(window.outputEnded());
    EXPECT_EQ(window.wait(), 0);
    CredentialStore::shared().clear();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
