// The window tool under a virtual X server of the test's own: what it shows
// (compared with the render tool's picture of the same entry), what clicks do,
// live windows that follow the shared stores, the widget centre and sign-ins,
// taps that act only for the account they were drawn for and wait for no
// other tap, and drawing that waits for no suite.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/model/ISODate.h"
#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/CredentialStore.h"
#include "kit/widgetdata/SharedKeys.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/notify/Notification.h"
#include "platform/ui/TreeQuery.h"
#include "platform/widgetkit/WidgetCenter.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/TestServer.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/XvfbServer.h"
#include "tools/widget-render/Compose.h"
#include "tools/widget-render/SampleStates.h"
#include "tools/widget-window/WidgetWindow.h"
#include "widgets/WidgetBundle.h"
#include "widgets/WidgetEnvironment.h"
#include "widgets/WidgetSamples.h"
#include "tests/tools/widget-window/XClient.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-16T14:00:00+01:00.
constexpr std::int64_t SAMPLE_NOW = 1797426000000;
constexpr const char* SAMPLE_NOW_TEXT = "2026-12-16T14:00:00+01:00";
constexpr double scale = 2;

// The sample snapshot of tasks "1" to "10", signed in as "me" on `server`.
WidgetSnapshot snapshotOf(const std::string& server) {
    WidgetSnapshot snapshot = WidgetSamples::snapshot(false, Date::fromMs(systemNowMs()), DayCalc::current());
    snapshot.serverUrl = server;
    return snapshot;
}

class WidgetWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new test::XvfbServer(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        // The tools are built with the sanitizers too; the font and X
        // libraries' caches are not their leaks.
        lsan_.emplace("LSAN_OPTIONS", test::childLeakOptions(dir_.path(), "leak:libX11.so\n").c_str());
        display_.emplace("DISPLAY", xvfb_->display().c_str());
        tz_.emplace("TZ", "Europe/Prague");
        x_ = std::make_unique<test::XClient>(xvfb_->display());
        // Nothing an earlier case stored (a page moved, a session) is seen here.
        test::forgetEverything();
    }

    void TearDown() override {
        // A tool that is still there has failed the test already: end it.
        if (window_ && !window_->exited()) {
            ::kill(window_->pid(), SIGTERM);
            window_->wait();
        }
    }

    void start(std::vector<std::string> args, bool withStderr = false) {
        args.insert(args.begin(), WIDGET_WINDOW);
        test::ChildProcess::Options options;
        options.withStderr = withStderr;
        window_ = std::make_unique<test::ChildProcess>(std::move(args), options);
    }

    // Reads the tool's lines until one starts with `prefix` (within a bounded
    // time); the lines read are kept in `seen`.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = window_->readLineWithin(left);
            if (!line) break;
            seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return line;
        }
        ADD_FAILURE() << "no line starting with \"" << prefix << "\"; the tool printed " << seen.size() << " lines";
        return std::nullopt;
    }

    // The entry date of a painted line.
    static std::int64_t paintedDate(const std::string& line) { return std::stoll(line.substr(line.rfind(' ') + 1)); }

    // The next paint of `window` ("HoravoTimer large") of an entry dated at
    // or after `ms`: one of a timeline built since then. Entries are dated
    // when their timeline is built, before its reads; repaints keep the
    // entry. Two minutes of once-a-second repaints of older entries leave
    // room for a stalled machine's reload and are far below the reload
    // period (15 min) of a window that heard of no change.
    std::optional<std::string> waitForEntrySince(const std::string& window, std::int64_t ms) {
        for (int older = 0; older < 120; ++older) {
            auto next = waitFor("painted " + window + " ");
            if (!next || paintedDate(*next) >= ms) return next;
        }
        ADD_FAILURE() << "no entry of " << window << " built since " << ms << " in 120 repaints";
        return std::nullopt;
    }

    // The change a test made from `since` on, as `window` shows it: the first
    // paint of an entry built since then after which `shows` (given the
    // newest such line printed by then) finds its result on screen. An entry
    // built once the change began may still have read what was there before
    // the change's write; each is looked at in turn, at most a minute of
    // repaints of them.
    std::optional<std::string> waitForShownSince(const std::string& window, std::int64_t since,
                                                 const std::function<bool(const std::string&)>& shows) {
        for (int paints = 0; paints < 60; ++paints) {
            auto painted = waitForEntrySince(window, since);
            if (!painted) return std::nullopt;
            // The screen may be past that line already: the newest one read.
            for (const auto& line : printedByNow()) {
                if (line.rfind("painted " + window + " ", 0) == 0 && paintedDate(line) >= since) painted = line;
            }
            if (shows(*painted)) return painted;
        }
        ADD_FAILURE() << window << " showed no entry built since " << since << " with the change's result";
        return std::nullopt;
    }

    // Whether `line` is a paint of "HoravoTimer large".
    static bool isTimerPaint(const std::string& line) { return line.rfind("painted HoravoTimer large ", 0) == 0; }

    // The lines the tool has printed by now, read without waiting (and kept
    // in `seen`): what is read after them was printed after this call.
    std::vector<std::string> printedByNow() {
        std::vector<std::string> lines;
        while (auto line = window_->readLineWithin(0ms)) {
            seen.push_back(*line);
            lines.push_back(*line);
        }
        return lines;
    }

    // Signed in as "me" on `server`, with the sample snapshot of that
    // account, a live large timer window: the line of its first paint; the
    // window in `liveTimer`.
    std::optional<std::string> openSignedIn(const std::string& server) {
        SnapshotStore(AppGroup::defaults()).save(snapshotOf(server));
        CredentialStore::shared().save(StoredSession{server, "tok", "me", "me@example.com"});
        start({"--kind", "HoravoTimer", "--family", "large"}, true);
        auto first = waitFor("painted HoravoTimer large");
        liveTimer = x_->find("HoravoTimer large");
        return first;
    }

    // Closes each window as a window manager would; the tool then ends.
    int closeAll(const std::vector<std::string>& titles) {
        for (const auto& title : titles) {
            if (auto id = x_->find(title)) x_->requestClose(*id);
        }
        while (window_->readLineWithin(30s)) {
        }
        EXPECT_TRUE(window_->outputEnded()) << "the tool did not end when its windows closed";
        if (!window_->outputEnded()) return -1;
        return window_->wait();
    }

    // The render tool's PNG, as the window shows it: on the backdrop.
    ui::Raster rendered(std::vector<std::string> args) {
        const fs::path png = dir_.path() / ("render-" + std::to_string(++renders_) + ".png");
        args.insert(args.begin(), WIDGET_RENDER);
        args.insert(args.end(), {"--out", png.string()});
        test::ChildProcess render(args);
        render.readAll();
        EXPECT_EQ(render.wait(), 0);
        return render::onBackdrop(ui::readPNG(png.string()), window::WindowSettings{}.backdrop);
    }

    // Whether the large timer `window` shows the render tool's picture of
    // the live entry on the shared stores, at the date of its `painted` line.
    bool showsTheLiveTimer(::Window window, const std::string& painted) {
        const ui::Raster expected = rendered({"--kind", "HoravoTimer", "--family", "large", "--now",
                                              ISODate::string(paintedDate(painted))});
        return ui::test::withinTolerance(ui::test::compareImages(x_->screenshot(window), expected));
    }

    // The first paint of the large timer `window`, of an entry built since
    // `since`, that shows the live entry on the shared stores.
    std::optional<std::string> waitForTheLiveTimerSince(::Window window, std::int64_t since) {
        return waitForShownSince("HoravoTimer large", since,
                                 [&](const std::string& painted) { return showsTheLiveTimer(window, painted); });
    }

    // The centre of the first node `query` finds in `tree`, in window pixels.
    static std::pair<int, int> centre(const std::vector<ui::Found>& found) {
        EXPECT_FALSE(found.empty());
        if (found.empty()) return {0, 0};
        const ui::Rect& r = found.front().frame();
        return {static_cast<int>((r.midX()) * scale), static_cast<int>((r.midY()) * scale)};
    }

    static test::XvfbServer* xvfb_;
    test::ScratchDirectory dir_;
    std::optional<test::ScopedEnv> lsan_, display_, tz_;
    std::unique_ptr<test::XClient> x_;
    std::unique_ptr<test::ChildProcess> window_;
    std::vector<std::string> seen;
    std::optional<::Window> liveTimer;
    int renders_ = 0;
};

test::XvfbServer* WidgetWindowTest::xvfb_ = nullptr;

// The live timer widget's entry on the shared stores, dated `dateMs`, as the
// window draws it: to find where to click and what it shows.
ui::RenderedWidget liveTimerTree(std::int64_t dateMs) {
    boost::asio::io_context io;
    const WidgetEnvironment env = WidgetEnvironment::standard(io.get_executor());
    const auto bundle = HoravoWidgetBundle::body(env);
    const auto& timerWidget = *bundle.widget("HoravoTimer");
    widgetkit::AnyEntry entry;
    timerWidget.getSnapshot({widgetkit::WidgetFamily::large, false},
                            [&](widgetkit::AnyEntry e) { entry = std::move(e); });
    auto typed = *std::static_pointer_cast<const TimerEntry>(entry.entry);
    typed.date = Date::fromMs(dateMs);
    ui::EnvironmentValues values;
    values.set(ui::keys::renderDate, dateMs);
    return widgetkit::renderEntry(timerWidget, widgetkit::anyEntry(typed), widgetkit::WidgetFamily::large, values);
}

std::pair<int, int> buttonOf(std::int64_t dateMs, intents::IntentValue intent) {
    const ui::RenderedWidget drawn = liveTimerTree(dateMs);
    const auto found = ui::findIntent(drawn.tree, intent);
    EXPECT_FALSE(found.empty()) << intent.description();
    if (found.empty()) return {0, 0};
    const ui::Rect& r = found.front().frame();
    return {static_cast<int>(r.midX() * scale), static_cast<int>(r.midY() * scale)};
}

// The task ids of the rows the live timer widget draws at `dateMs`, top
// first, but for the running task's.
std::vector<std::string> startableRows(std::int64_t dateMs) {
    const ui::RenderedWidget drawn = liveTimerTree(dateMs);
    const auto running = test::storedTimerState() ? test::storedTimerState()->running : std::nullopt;
    std::vector<std::string> ids;
    for (const auto& found : ui::findAll(drawn.tree, [](const ui::LaidOutNode& node) {
             return node.kind == ui::ViewKind::button && node.intent && node.intent->type == "WidgetStartIntent";
         })) {
        const std::string& id = found.node->intent->parameters.at(0).second;
        if (!(running && running->taskId == id)) ids.push_back(id);
    }
    return ids;
}

// The tree of a sample state as a host lays it out, to find where to click.
ui::RenderedWidget sampleTree(const std::string& state, const std::string& kind, widgetkit::WidgetFamily family) {
    boost::asio::io_context io;
    WidgetEnvironment env = WidgetEnvironment::standard(io.get_executor());
    env.defaults = std::make_shared<InMemoryDefaultsSuite>();
    const auto bundle = HoravoWidgetBundle::body(env);
    const auto sample = render::sampleState(state, Date::fromMs(SAMPLE_NOW), DayCalc::current());
    ui::EnvironmentValues values;
    values.set(ui::keys::renderDate, SAMPLE_NOW);
    return widgetkit::renderEntry(*bundle.widget(kind), *sample->entry(kind), family, values);
}

// A server that refuses every connection: a port bound and never listened on.
struct RefusingServer {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string url;
    RefusingServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        }
    }
    ~RefusingServer() {
        if (fd >= 0) ::close(fd);
    }
    RefusingServer(const RefusingServer&) = delete;
    RefusingServer& operator=(const RefusingServer&) = delete;
};

// Where the live timer widget, as the stores now make it, has the button of `intent`.
std::pair<int, int> buttonOf(std::int64_t dateMs, intents::IntentValue intent);

TEST_F(WidgetWindowTest, ASampleShowsWhatTheRenderToolDrawsAndTapsPrintWhatTheyWouldDo) {
    start({"--kind", "HoravoTimer", "--family", "large", "--samples", "running", "--now", SAMPLE_NOW_TEXT, "--tz",
           "Europe/Prague"});
    ASSERT_TRUE(waitFor("painted HoravoTimer large " + std::to_string(SAMPLE_NOW)));
    const auto id = x_->find("HoravoTimer large");
    ASSERT_TRUE(id);
    const ui::Raster shown = x_->screenshot(*id);
    EXPECT_EQ(shown.width, 364 * 2);
    EXPECT_EQ(shown.height, 382 * 2);
    const ui::Raster expected = rendered({"--kind", "HoravoTimer", "--family", "large", "--state", "running", "--now",
                                          SAMPLE_NOW_TEXT, "--tz", "Europe/Prague"});
    const auto difference = ui::test::compareImages(shown, expected);
    EXPECT_TRUE(ui::test::withinTolerance(difference))
        << "off " << difference.offShare << ", mean " << difference.meanDifference;
    // The rounded corner shows the backdrop.
    const auto corner = shown.pixel(1, 1);
    EXPECT_EQ((std::array<std::uint8_t, 3>{corner[0], corner[1], corner[2]}),
              (std::array<std::uint8_t, 3>{0xD5, 0xD9, 0xE0}));

    const ui::RenderedWidget tree = sampleTree("running", "HoravoTimer", widgetkit::WidgetFamily::large);
    struct Tap {
        std::vector<ui::Found> at;
        const char* prints;
    };
    for (const Tap& tap :
         {Tap{ui::findIntent(tree.tree, intents::IntentValue{"WidgetStartIntent", {{"taskId", "2"}}}),
              "intent WidgetStartIntent taskId=2"},
          Tap{ui::findIntent(tree.tree, intents::IntentValue{"WidgetStopIntent", {}}), "intent WidgetStopIntent"},
          Tap{ui::findURL(tree.tree, "horavo://stats"), "open horavo://stats"}}) {
        const auto [x, y] = centre(tap.at);
        x_->click(*id, x, y);
        EXPECT_TRUE(waitFor(tap.prints));
    }

    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

TEST_F(WidgetWindowTest, WindowsDestroyedFromOutsideCloseAndTheLastEndsTheTool) {
    start({"--kind", "HoravoTimer", "--family", "small", "--kind", "HoravoTeam", "--family", "small", "--samples",
           "running", "--now", SAMPLE_NOW_TEXT, "--tz", "Europe/Prague"},
          true);
    ASSERT_TRUE(waitFor("painted HoravoTimer small"));
    ASSERT_TRUE(waitFor("painted HoravoTeam small"));
    const auto timer = x_->find("HoravoTimer small");
    const auto team = x_->find("HoravoTeam small");
    ASSERT_TRUE(timer && team);

    // One gone: the other goes on painting (once a second).
    x_->destroy(*timer);
    ASSERT_TRUE(waitFor("painted HoravoTeam small"));
    ASSERT_TRUE(waitFor("painted HoravoTeam small"));
    EXPECT_FALSE(window_->exited());
    // The last one gone: the tool ends, without an error.
    x_->destroy(*team);
    while (auto line = window_->readLineWithin(30s)) seen.push_back(*line);
    ASSERT_TRUE(window_->outputEnded()) << "the tool did not end when its last window was destroyed";
    EXPECT_EQ(window_->wait(), 0);
    for (const auto& line : seen) EXPECT_EQ(line.find("widget-window:"), std::string::npos) << line;
}

TEST_F(WidgetWindowTest, RefusesWhatNoWidgetHas) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {Case{{"--kind", "HoravoTeam", "--family", "extraLarge"},
                               "HoravoTeam does not support the family extraLarge"},
                          Case{{"--kind", "HoravoClock", "--family", "small"}, "no widget of kind HoravoClock"},
                          Case{{"--kind", "HoravoTimer"}, "has no --family"},
                          Case{{"--family", "small"}, "follows no --kind"},
                          Case{{"--kind", "HoravoTimer", "--family", "small", "--samples", "paused"},
                               "unknown sample state \"paused\""},
                          Case{{"--kind", "HoravoTimer", "--family", "small", "--now", SAMPLE_NOW_TEXT},
                               "--now and --tz go with --samples"},
                          Case{{"--kind", "HoravoTimer", "--family", "small", "--scale", "0"}, "scale must be"}}) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), WIDGET_WINDOW);
        test::ChildProcess child(args, test::ChildProcess::Options{std::nullopt, true});
        const std::string output = child.readAll();
        EXPECT_EQ(child.wait(), 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

TEST_F(WidgetWindowTest, LiveWindowsFollowTheStoresAndTheWidgetCentre) {
    // Signed in, with no session to refresh with.
    auto defaults = AppGroup::defaults();
    SnapshotStore(defaults).save(WidgetSamples::snapshot(false, Date::fromMs(systemNowMs()), DayCalc::current()));

    start({"--kind", "HoravoTimer", "--family", "large", "--kind", "HoravoTeam", "--family", "medium"});
    const auto first = waitFor("painted HoravoTimer large");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor("painted HoravoTeam medium"));
    const auto timer = x_->find("HoravoTimer large");
    const auto team = x_->find("HoravoTeam medium");
    ASSERT_TRUE(timer && team);

    // "More tasks": the page intent runs, and a timeline after it shows page 1.
    const auto [moreX, moreY] =
        centre(ui::findAccessibilityLabel(liveTimerTree(paintedDate(*first)).tree, "More tasks"));
    const std::int64_t clicked = systemNowMs();
    x_->click(*timer, moreX, moreY);
    ASSERT_TRUE(waitFor("ran WidgetPageIntent delta=1"));
    EXPECT_EQ(WidgetPageStore(defaults).raw(), 1);
    EXPECT_TRUE(waitForTheLiveTimerSince(*timer, clicked)) << "the window did not draw page 1";

    x_->click(*team, 364, 170);
    EXPECT_TRUE(waitFor("open horavo://team"));

    // Another process forces the dark scheme and reloads every widget.
    const std::int64_t written = systemNowMs();
    defaults->setString(SharedKeys::widgetAppearance, "dark");
    widgetkit::NotifyingWidgetCenter().reloadAllTimelines();
    for (const auto& [title, window] : {std::pair{"HoravoTimer large", *timer}, std::pair{"HoravoTeam medium", *team}}) {
        const auto dark = [&, window = window](const std::string&) {
            const auto margin = x_->screenshot(window).pixel(20, 200);
            return std::array<std::uint8_t, 3>{margin[0], margin[1], margin[2]} ==
                   std::array<std::uint8_t, 3>{0x1C, 0x1C, 0x1E};
        };
        EXPECT_TRUE(waitForShownSince(title, written, dark)) << title << " is not drawn dark";
    }

    EXPECT_EQ(closeAll({"HoravoTimer large", "HoravoTeam medium"}), 0);
}

TEST_F(WidgetWindowTest, AWindowDrawsOnWhileItsTapWaitsForAnAccountSwitchAndTheToolEndsAfterTheTap) {
    // Signed in to a server that refuses every connection (a port bound and
    // never listened on): once through the switch, the tap's run goes the
    // whole way (its engine, the stored start, its sends and the pauses
    // between them) and the start stays queued.
    const RefusingServer refusing;
    ASSERT_FALSE(refusing.url.empty());
    auto defaults = AppGroup::defaults();
    const auto first = openSignedIn(refusing.url);
    ASSERT_TRUE(first);
    const auto timer = liveTimer;
    ASSERT_TRUE(timer);

    // A sign-in in another process is switching accounts.
    auto switching = defaults->waitLock(ACCOUNT_SWITCH_LOCK, LockMode::exclusive, 0ms);
    ASSERT_TRUE(switching);
    const auto [x, y] = centre(ui::findIntent(liveTimerTree(paintedDate(*first)).tree,
                                              intents::IntentValue{"WidgetStartIntent", {{"taskId", "1"}}}));
    x_->click(*timer, x, y);

    // The tap waits for the section (it has its lock file open) until the
    // test lets it go, and the window goes on with its once-a-second paints:
    // a window whose drawing waited with the tap would print nothing more.
    const fs::path lock = test::lockFile(ACCOUNT_SWITCH_LOCK);
    ASSERT_TRUE(test::lookUntil([&] { return test::hasOpen(window_->pid(), lock); },
                                [&] { return window_->exited(); }))
        << "the tap is not waiting for the switch";
    printedByNow();
    for (int painted = 0; painted < 3; ++painted) {
        // A minute for each: a stalled machine paints within it, and the tap waits 90 s.
        const auto line = window_->readLineWithin(60s);
        ASSERT_TRUE(line) << "no paint while the tap waits, after " << painted;
        seen.push_back(*line);
        ASSERT_TRUE(isTimerPaint(*line)) << "the tap did not wait: " << *line;
    }

    // Closed while the tap waits: the tool ends only after the tap has.
    x_->watch(*timer);
    x_->requestClose(*timer);
    ASSERT_TRUE(x_->waitUntilDestroyed(*timer, 60s));
    switching.reset();
    EXPECT_TRUE(waitFor("ran WidgetStartIntent taskId=1"));
    while (auto line = window_->readLineWithin(30s)) seen.push_back(*line);
    ASSERT_TRUE(window_->outputEnded()) << "the tool did not end after the tap";
    EXPECT_EQ(window_->wait(), 0);
}

constexpr const char* REFUSED = "Signed in to another account meanwhile; nothing was changed. Tap again.";

TEST_F(WidgetWindowTest, AWindowFollowsASignInAndATapOnAnEntryDrawnBeforeItChangesNothing) {
    test::DevServerProcess a("a@example.com", dir_.path() / "a.log");
    test::DevServerProcess b("b@example.com", dir_.path() / "b.log");
    ASSERT_EQ(b.signIn().status, 0);
    ASSERT_EQ(test::host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    ASSERT_EQ(a.signIn().status, 0);
    ASSERT_EQ(test::host({"run", "WidgetStartIntent", "taskId=task-2"}).status, 0);
    start({"--kind", "HoravoTimer", "--family", "large"}, true);
    ASSERT_TRUE(waitFor("painted HoravoTimer large"));
    const auto timer = x_->find("HoravoTimer large");
    ASSERT_TRUE(timer);

    // The date of the first paint of an entry built since `since` that shows
    // the live entry on the shared stores (the account signed in last).
    const auto drawnSince = [&](std::int64_t since) -> std::optional<std::int64_t> {
        const auto painted = waitForTheLiveTimerSince(*timer, since);
        if (!painted) return std::nullopt;
        return paintedDate(*painted);
    };

    // Each case: signed in to B in another process, the window draws B's
    // entry; then A is signed in again without the window hearing of it, and
    // a click on one of B's buttons meets the entry drawn for B. That tap
    // changes nothing: no timer request, A's timer as it was, and the page
    // where A's sign-in left it.
    struct Case {
        const char* what;
        std::function<std::pair<int, int>(std::int64_t drawnAt)> button;
        const char* refused;
    };
    const std::vector<Case> cases = {
        {"B's Stop",
         [](std::int64_t at) { return buttonOf(at, intents::IntentValue{"WidgetStopIntent", {}}); },
         "widget-window: WidgetStopIntent: "},
        {"B's next page",
         [](std::int64_t at) { return centre(ui::findAccessibilityLabel(liveTimerTree(at).tree, "More tasks")); },
         "widget-window: WidgetPageIntent delta=1: "},
    };
    std::optional<std::int64_t> drawnForA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // B's entry is drawn on the sign-in's notification; without it the
        // window would keep A's for its whole reload period.
        const std::int64_t signingIn = systemNowMs();
        ASSERT_EQ(b.signIn().status, 0);
        const auto drawnForB = drawnSince(signingIn);
        ASSERT_TRUE(drawnForB) << "no entry of B drawn after the sign-in";
        const auto [x, y] = c.button(*drawnForB);
        const auto sentToA = a.timerRequests();
        const auto sentToB = b.timerRequests();

        // A is signed in again where the window does not hear of it, so that
        // the click reaches the entry drawn for B whatever the machine's pace.
        const std::int64_t switched = systemNowMs();
        const test::HostRun inA = a.signInUnheard(dir_.path() / "elsewhere");
        ASSERT_EQ(inA.status, 0) << inA.output;
        const auto page = WidgetPageStore(AppGroup::defaults()).raw();
        x_->click(*timer, x, y);
        EXPECT_TRUE(waitFor(std::string(c.refused) + REFUSED));
        EXPECT_EQ(a.timerRequests(), sentToA);
        EXPECT_EQ(b.timerRequests(), sentToB);
        ASSERT_TRUE(test::storedTimerState() && test::storedTimerState()->running);
        EXPECT_EQ(test::storedTimerState()->running->taskId, "task-2");
        EXPECT_EQ(WidgetPageStore(AppGroup::defaults()).raw(), page);
        // The tap's end asks for the timelines again: A's entry is drawn
        // before the next sign-in starts, and is not taken for B's.
        drawnForA = drawnSince(switched);
        ASSERT_TRUE(drawnForA) << "no entry of A drawn after the tap";
    }

    // What the window draws now is A's: its Stop stops A's timer.
    ASSERT_TRUE(drawnForA);
    const auto [x, y] = buttonOf(*drawnForA, intents::IntentValue{"WidgetStopIntent", {}});
    const auto sentToA = a.timerRequests();
    const auto sentToB = b.timerRequests();
    x_->click(*timer, x, y);
    ASSERT_TRUE(waitFor("ran WidgetStopIntent"));
    EXPECT_EQ(b.timerRequests(), sentToB);
    auto stoppedA = sentToA;
    stoppedA.push_back("/api/timer/stop task-2");
    EXPECT_EQ(a.timerRequests(), stoppedA);
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

// The first row of the live timer widget as the stores now make it, with no
// timer running (where the rows stand for every such account): its task,
// where it is, and its name, which tells two accounts' first rows apart.
struct FirstRow {
    std::string task;
    ui::Rect row;
    ui::Rect name;
};

FirstRow firstRow() {
    const ui::RenderedWidget drawn = liveTimerTree(systemNowMs());
    FirstRow first;
    const auto rows = ui::findAll(drawn.tree, [](const ui::LaidOutNode& node) {
        return node.kind == ui::ViewKind::button && node.intent && node.intent->type == "WidgetStartIntent";
    });
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return first;
    first.task = rows.front().node->intent->parameters.at(0).second;
    first.row = rows.front().frame();
    // Its leftmost text is the name.
    for (const auto& text : ui::findKind(*rows.front().node, ui::ViewKind::text)) {
        if (first.name.size.width == 0 || text.frame().minX() < first.name.minX()) first.name = text.frame();
    }
    return first;
}

// A window drawn for one account while another process signs in to the other
// one, again and again. Each click is made with the X server grabbed from
// before the test reads the first row to after the click, so the row read is
// what the server showed when it made the click, however the click falls
// against the window's paint of the next picture: a click on the picture of
// the account signed out is refused, and one on the picture of the account
// signed in starts that picture's first task on that account's server.
TEST_F(WidgetWindowTest, AClickActsForTheAccountAndOnTheTaskOfThePictureOnScreen) {
    test::DevServerProcess a("a@example.com", dir_.path() / "a.log");
    test::DevServerProcess b("b@example.com", dir_.path() / "b.log");
    // A's first row is another task than B's: the one it started last.
    ASSERT_EQ(a.signIn().status, 0);
    const std::vector<std::string> rows = startableRows(systemNowMs());
    ASSERT_GE(rows.size(), 2u);
    ASSERT_EQ(test::host({"run", "WidgetStartIntent", "taskId=" + rows[1]}).status, 0);
    ASSERT_EQ(test::host({"run", "WidgetStopIntent"}).status, 0);
    ASSERT_EQ(b.signIn().status, 0);
    const FirstRow rowOfB = firstRow();
    ASSERT_EQ(a.signIn().status, 0);
    const FirstRow rowOfA = firstRow();
    ASSERT_EQ(rowOfA.task, rows[1]);
    ASSERT_NE(rowOfB.task, rowOfA.task);
    ASSERT_EQ(rowOfA.row, rowOfB.row);
    // From the row's left edge to past both names, in window pixels; the
    // click at the row's middle.
    const ui::Rect& row = rowOfA.row;
    const test::XClient::Region names{
        static_cast<int>(row.minX() * scale), static_cast<int>(row.minY() * scale),
        static_cast<int>(std::ceil((std::max(rowOfA.name.maxX(), rowOfB.name.maxX()) - row.minX()) * scale)),
        static_cast<int>(row.size.height * scale)};
    const int clickX = static_cast<int>(row.midX() * scale), clickY = static_cast<int>(row.midY() * scale);

    // Drawn for B first, then for A, to see each account's first row.
    ASSERT_EQ(b.signIn().status, 0);
    start({"--kind", "HoravoTimer", "--family", "large"}, true);
    ASSERT_TRUE(waitFor("painted HoravoTimer large"));
    const auto timer = x_->find("HoravoTimer large");
    ASSERT_TRUE(timer);
    const auto shown = [&] { return x_->screenshot(*timer, names.x, names.y, names.width, names.height); };
    // The row once the paint of an entry built since `since` shows what
    // `done` wants: the picture on screen before then is no change's result.
    const auto shownSince = [&](std::int64_t since,
                                const std::function<bool(const ui::Raster&)>& done) -> std::optional<ui::Raster> {
        std::optional<ui::Raster> seen;
        const auto painted = waitForShownSince("HoravoTimer large", since, [&](const std::string&) {
            seen = shown();
            return done(*seen);
        });
        if (!painted) return std::nullopt;
        return seen;
    };
    const ui::Raster shownForB = shown();
    // A's row as the window draws it once it shows the live entry, A's: a
    // picture that only differs from B's may be one the sign-in's writes
    // left half done.
    const std::int64_t signingIn = systemNowMs();
    ASSERT_EQ(a.signIn().status, 0);
    ASSERT_TRUE(waitForTheLiveTimerSince(*timer, signingIn)) << "the window did not draw A's entry";
    const ui::Raster shownForA = shown();
    ASSERT_NE(shownForA.rgba, shownForB.rgba);
    // The next line that tells how a tap ended.
    const auto outcome = [&]() -> std::optional<std::string> {
        for (;;) {
            auto line = waitFor("");
            if (!line || line->rfind("ran ", 0) == 0 || line->rfind("widget-window: ", 0) == 0) return line;
        }
    };

    struct Account {
        const test::DevServerProcess& server;
        FirstRow row;
        ui::Raster shown;
    };
    Account accounts[2] = {{a, rowOfA, shownForA}, {b, rowOfB, shownForB}};
    // The sign-ins' requests to reload every timeline, heard as the window hears them.
    boost::asio::io_context heard;
    int reloads = 0;
    const auto observer = NotificationObserver::observe(heard.get_executor(), widgetkit::reloadAllNotification,
                                                        [&] { ++reloads; });
    ASSERT_TRUE(observer);
    // Until each picture has been clicked this often, in rounds of one
    // sign-in each: the new picture is clicked once a round.
    constexpr int enough = 8;
    int drawnFor = 0;  // the account whose picture the window shows
    int oldClicks = 0, newClicks = 0;
    for (int round = 0; round < 3 * enough && (oldClicks < enough || newClicks < enough); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Account& from = accounts[drawnFor];
        const Account& to = accounts[1 - drawnFor];
        const auto sentFrom = from.server.timerRequests();
        const auto sentTo = to.server.timerRequests();
        // Signed in to the other account where the window does not hear of
        // it, so that every tap on the picture it shows is refused; then the
        // same sign-in where it hears of it, asks the window to reload and
        // the window draws the other's picture.
        const test::HostRun unheard = to.server.signInUnheard(dir_.path() / "elsewhere");
        ASSERT_EQ(unheard.status, 0) << unheard.output;
        heard.poll();
        reloads = 0;
        const auto signingIn = to.server.startSignIn();
        while (reloads == 0) {
            ASSERT_NE(heard.run_one_for(60s), 0u) << "the sign-in asked for no reload";
        }
        // From the reload on, the first row is clicked until a click meets
        // the new picture, a few clicks ahead of their outcomes (then one at
        // a time, after many), so that the clicks go on while the window
        // draws; the old picture's taps wait for the sign-in to end.
        // Outcome lines, each with its count.
        std::map<std::string, int> expected, ended;
        int clicked = 0, outcomes = 0;
        bool metTheNew = false;
        for (int click = 0; click < 400 && !metTheNew; ++click) {
            if (clicked - outcomes >= (click < 100 ? 10 : 1)) {
                const auto line = outcome();
                ASSERT_TRUE(line);
                ++ended[*line];
                ++outcomes;
            }
            const ui::Raster seen = x_->clickWhileShown(*timer, names, clickX, clickY);
            if (seen.rgba == from.shown.rgba) {
                ++oldClicks;
                ++expected["widget-window: WidgetStartIntent taskId=" + from.row.task + ": " + REFUSED];
            } else {
                ASSERT_EQ(seen.rgba, to.shown.rgba) << "click " << click << " met neither account's first row";
                ++newClicks;
                metTheNew = true;
                ++expected["ran WidgetStartIntent taskId=" + to.row.task];
            }
            ++clicked;
        }
        ASSERT_TRUE(metTheNew) << clicked << " clicks, and the window still shows the old picture";
        for (; outcomes < clicked; ++outcomes) {
            const auto line = outcome();
            ASSERT_TRUE(line);
            ++ended[*line];
        }
        // Each old picture's click refused, the new one's started its task.
        ASSERT_EQ(ended, expected);
        signingIn->readAll();
        ASSERT_EQ(signingIn->wait(), 0);
        // For its own account: on its server alone.
        EXPECT_EQ(from.server.timerRequests(), sentFrom);
        auto started = sentTo;
        started.push_back("/api/timer/switch " + to.row.task);
        ASSERT_EQ(to.server.timerRequests(), started);
        // Stopped again: a timeline built after the stop shows the first row
        // it clicked (the one on screen now still shows it running, or is
        // the picture from before the round's tap).
        const std::int64_t stopping = systemNowMs();
        ASSERT_EQ(test::host({"run", "WidgetStopIntent"}).status, 0);
        ASSERT_TRUE(shownSince(stopping, [&](const ui::Raster& seen) { return seen.rgba == to.shown.rgba; }))
            << "the window did not draw the stopped timer";
        drawnFor = 1 - drawnFor;
    }
    RecordProperty("oldPictureClicks", oldClicks);
    RecordProperty("newPictureClicks", newClicks);
    EXPECT_GE(oldClicks, enough);
    EXPECT_GE(newClicks, enough);
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

TEST_F(WidgetWindowTest, TapsMadeWhileASwitchOfAccountsIsHeldChangeNeitherAccount) {
    test::DevServerProcess a("a@example.com", dir_.path() / "a.log");
    test::DevServerProcess b("b@example.com", dir_.path() / "b.log");
    ASSERT_EQ(a.signIn().status, 0);
    const auto before = test::storedTimerState();
    start({"--kind", "HoravoTimer", "--family", "large"}, true);
    const auto first = waitFor("painted HoravoTimer large");
    ASSERT_TRUE(first);
    const auto timer = x_->find("HoravoTimer large");
    ASSERT_TRUE(timer);

    // Three of A's rows, as the window drew them.
    std::vector<std::string> tasks;
    const ui::RenderedWidget drawn = liveTimerTree(paintedDate(*first));
    for (const auto& row : ui::findAll(drawn.tree, [](const ui::LaidOutNode& n) {
             return n.kind == ui::ViewKind::button && n.intent && n.intent->type == "WidgetStartIntent";
         })) {
        for (const auto& [name, value] : row.node->intent->parameters) {
            if (name == "taskId" && tasks.size() < 3) tasks.push_back(value);
        }
    }
    ASSERT_EQ(tasks.size(), 3u);

    // The sign-in's section, held by the test while those rows are clicked.
    auto defaults = AppGroup::defaults();
    auto switching = defaults->waitLock(ACCOUNT_SWITCH_LOCK, LockMode::exclusive, 0ms);
    ASSERT_TRUE(switching);
    for (const auto& task : tasks) {
        const auto [x, y] = buttonOf(paintedDate(*first), intents::IntentValue{"WidgetStartIntent", {{"taskId", task}}});
        x_->click(*timer, x, y);
    }
    // Each tap waits for the switch by itself.
    const fs::path lock = test::lockFile(ACCOUNT_SWITCH_LOCK);
    EXPECT_TRUE(test::lookUntil([&] { return test::descriptorsOn(window_->pid(), lock).size() >= 3; },
                                [&] { return window_->exited(); }))
        << "the three taps are not all waiting for the switch";
    // The switch stores B's session, then ends.
    CredentialStore::shared().save(StoredSession{b.url, "tok-b", "b-user", b.email});
    switching.reset();

    std::vector<std::string> refusals;
    while (refusals.size() < 3) {
        const auto line = waitFor("widget-window: WidgetStartIntent");
        if (!line) break;
        refusals.push_back(*line);
    }
    std::sort(refusals.begin(), refusals.end());
    std::vector<std::string> expected;
    for (const auto& task : tasks) {
        expected.push_back(std::string("widget-window: WidgetStartIntent taskId=") + task + ": " + REFUSED);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refusals, expected);
    for (const auto& line : seen) EXPECT_NE(line.rfind("ran ", 0), 0u) << line;
    EXPECT_TRUE(a.timerRequests().empty());
    EXPECT_TRUE(b.timerLog().empty());
    EXPECT_EQ(test::storedTimerState(), before);
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

TEST_F(WidgetWindowTest, ATapIsStoredAndAnsweredWhileTheServerHoldsAnEarlierTap) {
    test::TestServer server;
    const auto held = test::Gate::make();
    const std::string answer = R"({"running":true,"startTime":)" + std::to_string(systemNowMs()) + R"(,"taskId":")";
    server.on("POST", "/api/timer/switch",
              std::vector<test::Reply>{test::Reply::json(answer + R"(2"})").heldBy(held),
                                       test::Reply::json(answer + R"(3"})")});
    const auto switches = [&] {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) {
            if (request.method == "POST") out.push_back(request.path() + " " + request.body);
        }
        return out;
    };
    const auto first = openSignedIn(server.baseURL());
    ASSERT_TRUE(first);
    const auto timer = liveTimer;
    ASSERT_TRUE(timer);

    const std::int64_t clicked = systemNowMs();
    const auto [x2, y2] = buttonOf(paintedDate(*first), intents::IntentValue{"WidgetStartIntent", {{"taskId", "2"}}});
    x_->click(*timer, x2, y2);
    ASSERT_TRUE(test::lookUntil([&] { return switches().size() == 1; }, [&] { return window_->exited(); }));
    // The second row, where the window draws it once the first tap is shown.
    const auto shown = waitForTheLiveTimerSince(*timer, clicked);
    ASSERT_TRUE(shown) << "the window did not draw the first tap";
    const auto [x3, y3] = buttonOf(paintedDate(*shown), intents::IntentValue{"WidgetStartIntent", {{"taskId", "3"}}});
    x_->click(*timer, x3, y3);
    // Answered while the first tap's request is still held: a tap queued
    // behind it would wait for the gate, which opens only below, or for that
    // request to time out, after which its drain sends it again, so that the
    // server would have two switches by then. No time limit is needed here.
    ASSERT_TRUE(waitFor("ran WidgetStartIntent taskId=3", 120s));
    EXPECT_EQ(switches().size(), 1u);
    ASSERT_TRUE(test::storedTimerState() && test::storedTimerState()->running);
    EXPECT_EQ(test::storedTimerState()->running->taskId, "3");

    held->release();
    ASSERT_TRUE(waitFor("ran WidgetStartIntent taskId=2"));
    const auto sent = switches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("taskId":"2")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(R"("taskId":"3")"), std::string::npos) << sent[1];
    ASSERT_TRUE(test::storedTimerState());
    EXPECT_TRUE(test::storedTimerState()->queue.empty());
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

TEST_F(WidgetWindowTest, AWindowDrawsEverySecondWhileAnotherProcessHoldsTheSuiteAndRowsAreClicked) {
    // A server that refuses every connection: a tap that gets through sends nothing.
    const RefusingServer refusing;
    ASSERT_FALSE(refusing.url.empty());
    const auto first = openSignedIn(refusing.url);
    ASSERT_TRUE(first);
    const auto timer = liveTimer;
    ASSERT_TRUE(timer);
    std::vector<std::pair<int, int>> buttons;
    for (const char* task : {"1", "2"}) {
        buttons.push_back(buttonOf(paintedDate(*first), intents::IntentValue{"WidgetStartIntent", {{"taskId", task}}}));
    }

    const fs::path file = AppGroup::defaultsChoice().file;
    ASSERT_FALSE(file.empty());
    test::ProcessGate release(dir_.path() / "release");
    test::ChildProcess holder(
        {DEFAULTS_WRITER_HELPER, "hold", file.string(), "horavo.test.hold", release.path().string()});
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
    for (const auto& [x, y] : buttons) x_->click(*timer, x, y);

    // Each tap waits out the suite's busy timeout (5 s) in its own run, the
    // second after the first: the paints before the second's answer (about
    // ten) are drawn while a tap waits, while a window whose drawing waited
    // with them would print at most the one already due at the first click.
    // Those printed before the clicks are not counted.
    const auto isAnswer = [](const std::string& line) {
        return !isTimerPaint(line) && line.find("WidgetStartIntent taskId=") != std::string::npos;
    };
    int answers = 0;
    for (const auto& line : printedByNow()) answers += isAnswer(line);
    int paints = 0;
    while (answers < 2) {
        // Far longer than the two busy timeouts take.
        const auto line = window_->readLineWithin(60s);
        ASSERT_TRUE(line) << "the taps were not answered; " << paints << " paints";
        seen.push_back(*line);
        if (isTimerPaint(*line)) ++paints;
        answers += isAnswer(*line);
    }
    release.open();
    EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
    EXPECT_EQ(holder.wait(), 0);
    // Three of the ten: room for a stalled machine to miss most of them.
    EXPECT_GE(paints, 3) << "paints while the taps waited";
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

// The ids of the tasks the operations of a stored queue are for, in order.
std::vector<std::string> queuedTasks() {
    std::vector<std::string> ids;
    if (const auto state = test::storedTimerState()) {
        for (const auto& op : state->queue) ids.push_back(op.taskId());
    }
    return ids;
}

TEST_F(WidgetWindowTest, TapsBesideAHeldSuiteAreStoredAndSentInTheOrderOfTheClicks) {
    // Answers each switch with its task running; the first switch of each
    // round only once the test has looked at the stored queue.
    constexpr int rounds = 10;
    struct Script {
        std::mutex mutex;
        int switches = 0;
        std::vector<std::shared_ptr<test::Gate>> held;
    };
    const auto script = std::make_shared<Script>();
    for (int r = 0; r < rounds; ++r) script->held.push_back(test::Gate::make());
    test::TestServer server;
    server.on("POST", "/api/timer/switch", [script](const test::RecordedRequest& request) {
        const std::string marker = R"("taskId":")";
        const auto at = request.body.find(marker);
        const std::string id = at == std::string::npos
                                   ? std::string()
                                   : request.body.substr(at + marker.size(),
                                                         request.body.find('"', at + marker.size()) - at - marker.size());
        test::Reply reply = test::Reply::json(R"({"running":true,"startTime":)" + std::to_string(systemNowMs()) +
                                              R"(,"taskId":")" + id + R"("})");
        std::lock_guard guard(script->mutex);
        const int n = script->switches++;
        if (n % 2 == 0 && n / 2 < rounds) reply.heldBy(script->held[n / 2]);
        return reply;
    });
    const auto switchedTo = [&] {
        std::vector<std::string> ids;
        for (const auto& request : server.requests()) {
            if (request.method != "POST") continue;
            const auto at = request.body.find(R"("taskId":")");
            ids.push_back(at == std::string::npos ? request.body
                                                  : request.body.substr(at + 10, request.body.find('"', at + 10) - at - 10));
        }
        return ids;
    };
    const fs::path file = AppGroup::defaultsChoice().file;
    ASSERT_FALSE(file.empty());
    auto drawn = openSignedIn(server.baseURL());
    ASSERT_TRUE(drawn);
    const auto timer = liveTimer;
    ASSERT_TRUE(timer);

    std::vector<std::string> sent;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Two rows of what the window draws now, neither of them running.
        const std::int64_t date = paintedDate(*drawn);
        const std::vector<std::string> rows = startableRows(date);
        ASSERT_GE(rows.size(), 2u);
        const std::string first = rows[0], second = rows[1];
        const auto [x1, y1] = buttonOf(date, intents::IntentValue{"WidgetStartIntent", {{"taskId", first}}});
        const auto [x2, y2] = buttonOf(date, intents::IntentValue{"WidgetStartIntent", {{"taskId", second}}});

        // Another process holds the suite's write transaction about 2 s
        // while the two rows are clicked 150 ms apart.
        test::ProcessGate release(dir_.path() / ("release-" + std::to_string(round)));
        test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold", file.string(), "horavo.test.hold",
                                   release.path().string()});
        ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
        x_->click(*timer, x1, y1);
        std::this_thread::sleep_for(150ms);
        x_->click(*timer, x2, y2);
        std::this_thread::sleep_for(1850ms);
        release.open();
        EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
        EXPECT_EQ(holder.wait(), 0);

        // One tap is answered while the other's send waits for the test:
        // both changes are stored by then, in the order of the clicks.
        ASSERT_TRUE(waitFor("ran WidgetStartIntent"));
        EXPECT_EQ(queuedTasks(), (std::vector<std::string>{first, second}));
        const std::int64_t answering = systemNowMs();
        script->held[round]->release();
        ASSERT_TRUE(waitFor("ran WidgetStartIntent"));
        sent.insert(sent.end(), {first, second});
        ASSERT_EQ(switchedTo(), sent);
        ASSERT_TRUE(test::storedTimerState() && test::storedTimerState()->running);
        EXPECT_EQ(test::storedTimerState()->running->taskId, second);
        EXPECT_TRUE(test::storedTimerState()->queue.empty());
        for (const auto& line : seen) ASSERT_EQ(line.find("widget-window:"), std::string::npos) << line;
        // What the window draws once both have ended, for the next round.
        drawn = waitForTheLiveTimerSince(*timer, answering);
        ASSERT_TRUE(drawn) << "the window did not draw the answered taps";
    }
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

TEST_F(WidgetWindowTest, TapsBesideAHeldSuiteFailOneAfterAnotherInTheOrderOfTheClicks) {
    const RefusingServer refusing;
    ASSERT_FALSE(refusing.url.empty());
    const auto first = openSignedIn(refusing.url);
    ASSERT_TRUE(first);
    const auto timer = liveTimer;
    ASSERT_TRUE(timer);
    const std::vector<std::string> rows = startableRows(paintedDate(*first));
    ASSERT_GE(rows.size(), 3u);
    std::vector<std::pair<int, int>> buttons;
    for (int i = 0; i < 3; ++i) {
        buttons.push_back(buttonOf(paintedDate(*first), intents::IntentValue{"WidgetStartIntent", {{"taskId", rows[i]}}}));
    }

    // Held all along: no tap gets through.
    const fs::path file = AppGroup::defaultsChoice().file;
    ASSERT_FALSE(file.empty());
    test::ProcessGate release(dir_.path() / "release");
    test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold", file.string(), "horavo.test.hold",
                               release.path().string()});
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point clicked = Clock::now();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(150ms);
        x_->click(*timer, buttons[i].first, buttons[i].second);
    }
    std::vector<std::string> failed;
    std::vector<Clock::duration> at;
    while (failed.size() < buttons.size()) {
        const auto line = waitFor("widget-window: WidgetStartIntent", 60s);
        if (!line) break;
        failed.push_back(*line);
        at.push_back(Clock::now() - clicked);
    }
    release.open();
    EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
    EXPECT_EQ(holder.wait(), 0);

    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back("widget-window: WidgetStartIntent taskId=" + rows[i] +
                           ": The change could not be saved (database is locked).");
    }
    EXPECT_EQ(failed, expected);
    // Each waits for the taps before it and then one busy timeout (5 s) of
    // its own, so the n-th fails no sooner than n busy timeouts after the
    // first click (SQLite's busy handler sleeps at least 4.9 s of the 5); a
    // busy machine only makes that later. Each fails within a busy timeout
    // of the one before it, or two more when the window's own reads waited
    // for the suite then too: much later only when it waited for something
    // else (a send, a switch of accounts).
    std::string times;
    for (const auto& t : at) times += std::to_string(std::chrono::duration<double>(t).count()) + " s ";
    Clock::duration before{};
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 4500ms * static_cast<int>(i + 1)) << "tap " << i + 1 << "; after the first click: " << times;
        EXPECT_LT(at[i] - before, 30s) << "tap " << i + 1 << "; after the first click: " << times;
        before = at[i];
    }
    for (const auto& line : seen) EXPECT_NE(line.rfind("ran ", 0), 0u) << line;
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}
// A window started while another program holds the whole suite file past the
// busy timeout says the store cannot be opened now; once the hold has ended,
// a start made by another process is what it draws next.
TEST_F(WidgetWindowTest, AWindowStartedBesideAHeldSuiteDrawsWhatIsStartedOnceItOpens) {
    // A data folder of its own, which this process does not open: a
    // connection open on the file would keep the holder out.
    const test::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "held-data").c_str());
    test::DevServerProcess server("a@example.com", dir_.path() / "a.log");
    ASSERT_EQ(server.signIn().status, 0);
    const fs::path file = test::groupSuiteFile();
    ASSERT_TRUE(fs::exists(file));

    test::ProcessGate release(dir_.path() / "release");
    test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold-file", file.string(), release.path().string()});
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
    start({"--kind", "HoravoTimer", "--family", "large"}, true);
    // Its first use of the suite waits out the busy timeout and fails.
    EXPECT_TRUE(waitFor("widget-window: warning: the shared store cannot be opened now (" + file.string() + ": ",
                        120s));
    release.open();
    EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
    EXPECT_EQ(holder.wait(), 0);
    ASSERT_TRUE(waitFor("painted HoravoTimer large", 120s));
    const auto timer = x_->find("HoravoTimer large");
    ASSERT_TRUE(timer);

    const std::int64_t tapped = systemNowMs();
    ASSERT_EQ(test::host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    // The tap's notification reloads the window, whose reads open the suite.
    const auto drawn = waitForTheLiveTimerSince(*timer, tapped);
    ASSERT_TRUE(drawn) << "the window did not draw the start";
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
    CredentialStore::shared().clear();
}

// ---------------------------------------------------------------------------
// A window whose data folder is removed while it runs.

// The folder is removed as a person does to start afresh, and another
// process signs in and starts a task in the new one: the window draws that
// task, and its next tap is the new folder's and reaches the server.
TEST_F(WidgetWindowTest, AWindowRunningWhileItsDataFolderIsRemovedDrawsAndTapsInTheNewOne) {
    test::DevServerProcess server("a@example.com", dir_.path() / "a.log");
    ASSERT_EQ(server.signIn().status, 0);
    start({"--kind", "HoravoTimer", "--family", "large"}, true);
    ASSERT_TRUE(waitFor("painted HoravoTimer large"));
    const auto timer = x_->find("HoravoTimer large");
    ASSERT_TRUE(timer);

    fs::remove_all(*defaultsDirectory());
    ASSERT_EQ(server.signIn().status, 0);
    const std::int64_t tapped = systemNowMs();
    ASSERT_EQ(test::host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    const auto drawn = waitForTheLiveTimerSince(*timer, tapped);
    ASSERT_TRUE(drawn) << "the window did not draw the start";

    const auto [x, y] = buttonOf(paintedDate(*drawn), intents::IntentValue{"WidgetStopIntent", {}});
    auto sent = server.timerRequests();
    x_->click(*timer, x, y);
    ASSERT_TRUE(waitFor("ran WidgetStopIntent"));
    sent.push_back("/api/timer/stop task-1");
    EXPECT_EQ(server.timerRequests(), sent);
    const auto state = test::storedTimerState();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->running);
    EXPECT_EQ(closeAll({"HoravoTimer large"}), 0);
}

// ---------------------------------------------------------------------------
// A window that falls behind the entries it is handed.

// A widget whose n-th timeline is one entry dated n ms; each request for a
// timeline is seen by the test as it starts.
struct CountedEntry {
    Date date;
};

struct CountingProvider {
    std::int64_t reloadMs = 0;  // far off: no timeline comes but those asked for
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable int asked = 0;

    CountedEntry placeholder(const widgetkit::TimelineContext&) const { return {Date::fromMs(0)}; }
    void getSnapshot(const widgetkit::TimelineContext& context, std::function<void(CountedEntry)> completion) const {
        completion(placeholder(context));
    }
    void getTimeline(const widgetkit::TimelineContext&,
                     std::function<void(widgetkit::Timeline<CountedEntry>)> completion) const {
        int n = 0;
        {
            std::lock_guard lock(mutex);
            n = ++asked;
        }
        changed.notify_all();
        completion(widgetkit::Timeline<CountedEntry>{{CountedEntry{Date::fromMs(n)}},
                                                     widgetkit::ReloadPolicy::after(Date::fromMs(reloadMs))});
    }
    bool waitUntilAsked(int n) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return asked >= n; });
    }
};

// What the windows print, line by line, for the test's thread to wait for.
class PrintedLines : public std::streambuf {
public:
    // The next line (after those taken) that starts with `prefix`, within a minute.
    std::optional<std::string> next(const std::string& prefix) {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (; taken_ < lines_.size(); ++taken_) {
                if (lines_[taken_].rfind(prefix, 0) == 0) return lines_[taken_++];
            }
            if (!changed_.wait_for(lock, 60s, [&] { return taken_ < lines_.size(); })) return std::nullopt;
        }
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        if (c == '\n') {
            lines_.push_back(std::exchange(partial_, {}));
            changed_.notify_all();
        } else {
            partial_ += static_cast<char>(c);
        }
        return c;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::size_t taken_ = 0;
};

// Entries handed to a window while its drawing thread is busy: it paints the
// newest of them, once, and none of those before it.
TEST_F(WidgetWindowTest, AWindowBehindItsEntriesPaintsTheNewestOnce) {
    const auto provider = std::make_shared<CountingProvider>();
    provider->reloadMs = systemNowMs() + 24 * 3'600'000LL;
    const widgetkit::WidgetConfiguration widget = widgetkit::StaticConfiguration<CountingProvider>{
        "HoravoCounted", provider, [](const CountedEntry& e) { return ui::Text(std::to_string(e.date.ms())); },
        "Counted", "", {widgetkit::WidgetFamily::small}, nullptr};
    boost::asio::io_context io;
    boost::asio::thread_pool reads(1);
    PrintedLines printed;
    std::ostream out(&printed);
    std::ostringstream err;
    window::WindowOptions options;
    options.windows.push_back({&widget, widgetkit::WidgetFamily::small});
    window::WidgetWindows windows(io, reads.get_executor(), WidgetEnvironment::standard(reads.get_executor()),
                                  [](intents::IntentRegistry&, const WidgetEnvironment&) {}, options, {}, out, err);
    std::thread drawing([&] { windows.run(); });
    std::promise<void> release;

    const std::string paint = "painted HoravoCounted small ";
    bool heldAll = printed.next(paint + "1").has_value();
    EXPECT_TRUE(heldAll) << "no first paint";
    if (heldAll) {
        // The drawing thread held while timelines 2 to 5 are handed to the
        // window: the request for each next one starts once the one before
        // it has been handed over.
        std::promise<void> held;
        boost::asio::post(io, [&held, waiting = release.get_future()] {
            held.set_value();
            waiting.wait();
        });
        held.get_future().wait();
        for (int n = 2; n <= 6 && heldAll; ++n) {
            widgetkit::NotifyingWidgetCenter().reloadAllTimelines();
            heldAll = provider->waitUntilAsked(n);
            EXPECT_TRUE(heldAll) << "no request for timeline " << n;
        }
    }
    release.set_value();
    // The last one is painted; of the entries it came behind only the 5th
    // may be (when the 6th came after the window took the 5th).
    EXPECT_TRUE(printed.next(paint + "6")) << "the newest entry was not painted";
    if (auto id = x_->find("HoravoCounted small")) x_->requestClose(*id);
    drawing.join();
    reads.stop();
    reads.join();
    for (const auto& line : printed.all()) {
        for (const char* skipped : {"2", "3", "4"}) EXPECT_NE(line, paint + skipped) << "painted one by one";
    }
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
