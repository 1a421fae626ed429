// When the shared suite opens. Host processes that start at the same moment
// on a data folder that does not exist yet: every one of them makes the
// suite files, or meets another making them, and every one opens the shared
// suite and does its work there (making a new file WAL answers "database is
// locked" at once to all but one of the connections that do it together, so
// each step of the opening waits for a busy file as every use of the suite
// does). And a long-lived host that could not open it at first opens it at
// a later use, once it can.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ProcessGate.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/HeldSuiteFile.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr int HOSTS = 8;
constexpr int ROUNDS = 5;

TEST(SuiteOpenTogether, HostsStartedAtOnceOnANewDataFolderAllOpenTheSuite) {
    const ScratchDirectory dir;
    DevServerProcess server("a@example.com", dir.path() / "a.log");
    struct Case {
        const char* name;
        bool signedIn;
        // The answer each host gives when its suite opened.
        const char* answered;
    };
    const std::vector<Case> cases{
        {"signed out", false, "Sign in to Horavo first."},
        {"signed in", true, "\"intent\":\"WidgetStartIntent\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is the keyring's, in whichever data folder a host starts.
        if (c.signedIn) {
            ASSERT_EQ(server.signIn().status, 0);
        } else {
            CredentialStore::shared().clear();
        }
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const fs::path data = dir.path() / (std::string(c.signedIn ? "in-" : "out-") + std::to_string(round));
            ASSERT_FALSE(fs::exists(data));
            const ScopedEnv folder("XDG_DATA_HOME", data.c_str());
            std::vector<std::unique_ptr<ChildProcess>> hosts;
            for (int i = 0; i < HOSTS; ++i) {
                hosts.push_back(std::make_unique<ChildProcess>(
                    std::vector<std::string>{WIDGET_HOST, "run", "WidgetStartIntent",
                                             "taskId=task-" + std::to_string(i + 1)},
                    ChildProcess::Options{std::nullopt, true}));
            }
            for (auto& host : hosts) {
                const std::string output = host->readAll();
                const int status = host->wait();
                EXPECT_EQ(output.find("cannot be opened now"), std::string::npos) << output;
                EXPECT_EQ(output.find("could not be saved"), std::string::npos) << output;
                EXPECT_EQ(output.find("cannot be read"), std::string::npos) << output;
                EXPECT_NE(output.find(c.answered), std::string::npos) << output;
                EXPECT_EQ(status, c.signedIn ? 0 : 1) << output;
            }
        }
    }
    CredentialStore::shared().clear();
}

// A watch started while another program holds the whole file (past the busy
// timeout) says the store cannot be opened now; once the hold has ended, a
// start made by another process is what its next timeline shows.
TEST(SuiteOpenTogether, AWatchStartedBesideAHeldSuiteShowsWhatIsStartedOnceItOpens) {
    const ScratchDirectory dir;
    HeldSuiteFile held(dir.path());
    ASSERT_TRUE(held.hold());
    ChildProcess watch({WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "1000", "--timeout", "600"},
                       ChildProcess::Options{std::nullopt, true});
    // Its first use of the suite waits out the busy timeout and fails.
    std::optional<std::string> line;
    while ((line = watch.readLineWithin(std::chrono::minutes(2))) &&
           line->find("warning: the shared store cannot be opened now (") == std::string::npos) {
    }
    ASSERT_TRUE(line) << "no warning";
    held.release();

    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    bool shown = false;
    while (!shown && (line = watch.readLineWithin(std::chrono::minutes(2)))) shown = shownRunning(*line) == "task-1";
    EXPECT_TRUE(shown) << "the watch never showed the start";
    ::kill(watch.pid(), SIGTERM);
    watch.wait();
    CredentialStore::shared().clear();
}

// A watch started while another program holds the whole file, with no
// other process changing anything or posting a reload: its entry says the
// store cannot be read, and it shows the signed-in state soon after the
// hold ends (the unreadable entry is asked for again within seconds, backing
// off), not at the next reload of the day.
TEST(SuiteOpenTogether, AWatchStartedBesideAHeldSuiteShowsTheSignedInStateSoonAfterItOpens) {
    using Clock = std::chrono::steady_clock;
    const ScratchDirectory dir;
    HeldSuiteFile held(dir.path());
    ASSERT_TRUE(held.hold());
    const auto holdUntil = Clock::now() + holdLength();
    ChildProcess watch(held.unheard({WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "1000", "--timeout",
                                     "900"}),
                       ChildProcess::Options{std::nullopt, true});
    std::optional<std::string> line;
    while ((line = watch.readLineWithin(std::chrono::minutes(3))) && unreadableEntry(*line) != true) {
    }
    ASSERT_TRUE(line) << "no entry said the store cannot be read";
    while (Clock::now() < holdUntil && watch.readLineWithin(std::chrono::minutes(3))) {
    }
    held.release();
    const auto released = Clock::now();

    while ((line = watch.readLineWithin(std::chrono::minutes(3))) && unreadableEntry(*line) != false) {
    }
    ASSERT_TRUE(line) << "the watch never showed the signed-in state";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released);
    RecordProperty("shownAfterReleaseMs", static_cast<int>(after.count()));
    // Seconds on an idle machine; the bound is far from the next reload of
    // the day (15 min), with room for a loaded one.
    EXPECT_LT(after, std::chrono::seconds(40));
    ::kill(watch.pid(), SIGTERM);
    watch.wait();
    CredentialStore::shared().clear();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
