// The contact sheet: every supported (kind, family) against every sample
// state, each cell the render tool's picture of it alone, labelled, and the
// same bytes from one run to the next.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/calendar/TimeZone.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/Painter.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tools/widget-render/Compose.h"
#include "tools/widget-render/ContactSheet.h"
#include "widgets/WidgetBundle.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh scratch directory and runs the render tool in a child process. The leak
// checker's options must be in the environment before the first child starts, since a child
// inherits them at its start.
class ContactSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        lsan_.emplace("LSAN_OPTIONS", test::childLeakOptions(dir_.path()).c_str());
    }

    // Returns just the exit status. The output is still read to its end, so the tool cannot block
    // on a full pipe while wait() is waiting for it.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), WIDGET_RENDER);
        test::ChildProcess child(args);
        child.readAll();
        return child.wait();
    }

    // A file that cannot be opened gives an empty string, not an error, so callers must check for
    // emptiness themselves.
    static std::string bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Declared before `lsan_`, whose value is made from this directory's path: members are
    // destroyed in reverse order, so the variable is put back before the directory goes.
    test::ScratchDirectory dir_;
    std::optional<test::ScopedEnv> lsan_;
};

// The part of `image` at (x, y) of `size`'s size.
ui::Raster region(const ui::Raster& image, int x, int y, const ui::Raster& size) {
    ui::Raster out = render::filled(size.width, size.height, ui::Color{});
    // Negative offsets move the wanted part to the origin: for a cell at (200, 40) the image is
    // drawn at (-200, -40), and its pixel (200, 40) lands on (0, 0).
    render::drawOver(out, image, -x, -y);
    return out;
}

// Two separate processes, so nothing kept in memory by one can make the other agree with it.
TEST_F(ContactSheetTest, TheSameBytesFromOneRunToTheNext) {
    const fs::path first = dir_.path() / "first.png", second = dir_.path() / "second.png";
    ASSERT_EQ(run({"contact-sheet", "--out", first.string()}), 0);
    ASSERT_EQ(run({"contact-sheet", "--out", second.string()}), 0);
    // Without this, two missing files would both read as empty and compare equal.
    EXPECT_FALSE(bytes(first).empty());
    EXPECT_EQ(bytes(first), bytes(second));
}

// The tool draws the sheet, while the test computes the layout in its own process with the same
// layout function at scale 1. The positions are of use only if both agree, so the labels, cell
// counts and sheet size are compared before any pixels.
TEST_F(ContactSheetTest, EveryWidgetInEveryStateAsTheToolDrawsItAloneAndLabelled) {
    const fs::path file = dir_.path() / "sheet.png";
    ASSERT_EQ(run({"contact-sheet", "--out", file.string()}), 0);
    const ui::Raster sheet = ui::readPNG(file.string());

    // Where the cells and labels lie.
    ::setenv("TZ", "Europe/Prague", 1);
    // The context is never run: it is here to supply the executor the environment needs, and the
    // bundle is asked only for its layout.
    boost::asio::io_context io;
    WidgetEnvironment env;
    env.executor = io.get_executor();
    env.defaults = std::make_shared<InMemoryDefaultsSuite>();
    const auto bundle = HoravoWidgetBundle::body(env);
    const render::ContactSheet layout =
        render::contactSheetLayout(bundle, 1, DayCalc(*TimeZone::named("Europe/Prague")));
    std::vector<std::string> columns, rows;
    for (const auto& column : layout.columns) columns.push_back(column.label);
    for (const auto& row : layout.rows) rows.push_back(row.label);
    EXPECT_EQ(columns, (std::vector<std::string>{"HoravoTimer small", "HoravoTimer medium", "HoravoTimer large",
                                                 "HoravoTimer extra large", "HoravoTeam small", "HoravoTeam medium",
                                                 "HoravoTeam large"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"signed out", "empty", "idle", "running", "many tasks", "team",
                                              "running, dark", "running, accented"}));
    // Cells are indexed by row, then column. The counts are asserted, not just expected, because
    // the loop below indexes them directly.
    ASSERT_EQ(layout.cells.size(), 8u);
    for (const auto& row : layout.cells) ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(sheet.width, layout.width);
    EXPECT_EQ(sheet.height, layout.height);

    // A cell of each column, over the rows: the tool's picture of that one
    // widget, family and state on the sheet's page.
    const ui::Color page = render::ContactSheetSettings{}.page;
    const char* kinds[] = {"HoravoTimer", "HoravoTimer", "HoravoTimer", "HoravoTimer",
                           "HoravoTeam",  "HoravoTeam",  "HoravoTeam"};
    const char* families[] = {"small", "medium", "large", "extraLarge", "small", "medium", "large"};
    // The row to check in each column: column 2, HoravoTimer large, takes row 7, "running,
    // accented". One cell per column means seven runs of the tool instead of the 56 that all cells
    // would need.
    const std::size_t sampled[] = {0, 4, 7, 4, 1, 6, 5};
    for (std::size_t c = 0; c < 7; ++c) {
        const std::size_t r = sampled[c];
        const fs::path alone = dir_.path() / "alone.png";
        // The sheet was made without a time, zone or scale, so the values here have to equal its
        // defaults for the pictures to match. The state is looked up by row number, so
        // sampleStateNames() must keep the order of the sheet's rows.
        ASSERT_EQ(run({"--kind", kinds[c], "--family", families[c], "--state", render::sampleStateNames()[r], "--now",
                       "2026-12-16T14:00:00+01:00", "--tz", "Europe/Prague", "--scale", "1", "--out",
                       alone.string()}),
                  0);
        // The single picture is laid on the page colour first, as any transparent pixels in it
        // would otherwise differ from the sheet, where the page shows through.
        const ui::Raster expected = render::onBackdrop(ui::readPNG(alone.string()), page);
        const auto [x, y] = layout.cells[r][c];
        EXPECT_EQ(region(sheet, x, y, expected).rgba, expected.rgba) << kinds[c] << " " << families[c] << " row " << r;
    }

    // Every label has ink: darker pixels than the page in its first lines.
    auto inked = [&](std::pair<int, int> at, int width) {
        // Looks at 18 lines from the label's top and stops at the first pixel whose first channel
        // is below 128. This works only on a light page: on a dark one the bare page would count
        // as ink.
        for (int y = at.second; y < at.second + 18; ++y) {
            for (int x = at.first; x < at.first + width; ++x) {
                if (sheet.pixel(x, y)[0] < 128) return true;
            }
        }
        return false;
    };
    for (std::size_t c = 0; c < layout.columnLabels.size(); ++c) EXPECT_TRUE(inked(layout.columnLabels[c], 160)) << c;
    for (std::size_t r = 0; r < layout.rowLabels.size(); ++r) EXPECT_TRUE(inked(layout.rowLabels[r], 140)) << r;
}

// Each case must end with status 2: no output path, a .jpg name, a scale of 0 or 9, and a --tz,
// which the sheet does not take even with a valid zone name.
TEST_F(ContactSheetTest, RefusesBadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"contact-sheet"},
                                                                  {"contact-sheet", "--out", "sheet.jpg"},
                                                                  {"contact-sheet", "--out", "s.png", "--scale", "0"},
                                                                  {"contact-sheet", "--out", "s.png", "--scale", "9"},
                                                                  {"contact-sheet", "--out", "s.png", "--tz", "UTC"}}) {
        EXPECT_EQ(run(args), 2) << args.back();
    }
}

}  // namespace
}  // namespace horavo
