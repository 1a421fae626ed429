// A long-lived host whose data folder is removed while it runs, as a person
// does to start afresh: its suite follows the path, so what other processes
// do in the new folder (a sign-in, a tap) is what its next timeline shows.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(SuiteFollowsFolder, AWatchRunningWhileItsDataFolderIsRemovedShowsWhatIsDoneInTheNewOne) {
    const ScratchDirectory dir;
    DevServerProcess server("a@example.com", dir.path() / "a.log");
    const ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    ASSERT_EQ(server.signIn().status, 0);
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=task-2"}).status, 0);
    ChildProcess watch({WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "1000", "--timeout", "600"},
                       ChildProcess::Options{std::nullopt, true});
    std::optional<std::string> line;
    while ((line = watch.readLineWithin(std::chrono::minutes(2))) && shownRunning(*line) != "task-2") {
    }
    ASSERT_TRUE(line) << "the watch never showed the first start";

    fs::remove_all(dir.path() / "data" / "horavo");
    ASSERT_EQ(server.signIn().status, 0);
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    bool shown = false;
    while (!shown && (line = watch.readLineWithin(std::chrono::minutes(2)))) shown = shownRunning(*line) == "task-1";
    EXPECT_TRUE(shown) << "the watch never showed the start made in the new folder";
    ::kill(watch.pid(), SIGTERM);
    watch.wait();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
