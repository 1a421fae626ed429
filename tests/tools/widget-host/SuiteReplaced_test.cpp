// The group's suite file removed, or another moved onto its path, while a
// watch keeps it open, as a person does to start afresh or to put a copy
// back: the -wal and -shm left at the path were made for the file the watch
// has open, so no opening of the file now at the path uses them, and the
// watch lets its own file go without touching the new file's. Taps after it
// are stored in the file at the path and sent, and the watch draws them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"
#include "tests/tools/widget-host/SuiteRows.h"

namespace horavo {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A signed-in account, a watch, and a start of task-2 that the watch has
// drawn: its log is in the watch's -wal, which the watch keeps open.
class SuiteReplaced : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server_.signIn().status, 0);
        watch_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{WIDGET_HOST, "watch", "HoravoTimer", "small", "--count", "1000", "--timeout",
                                     "600"},
            ChildProcess::Options{std::nullopt, true});
        ASSERT_TRUE(draws("(none)")) << "the watch never drew the signed-in state";
        ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=task-2"}).status, 0);
        ASSERT_TRUE(draws("task-2")) << "the watch never drew the first start";
        file_ = groupSuiteFile();
        sentBefore_ = server_.timerRequests().size();
    }
    void TearDown() override { endWatch(); }

    // Reads the watch's lines until one draws `task` running.
    bool draws(const std::string& task) {
        std::optional<std::string> line;
        while ((line = watch_->readLineWithin(std::chrono::minutes(2)))) {
            if (shownRunning(*line) == task) return true;
        }
        return false;
    }
    void endWatch() {
        if (!watch_) return;
        ::kill(watch_->pid(), SIGTERM);
        watch_->wait();
        watch_.reset();
    }

    // A tap that starts `task`: it must be stored and sent.
    static void expectStored(const HostRun& tap) {
        EXPECT_EQ(tap.status, 0) << tap.output;
        EXPECT_EQ(tap.output.find("could not be saved"), std::string::npos) << tap.output;
        EXPECT_EQ(tap.output.find("cannot be"), std::string::npos) << tap.output;
    }
    // How many of the timer changes the server received since SetUp are
    // starts of `task`.
    long sentSince(const std::string& task) const {
        const auto sent = server_.timerRequests();
        return std::count_if(sent.begin() + static_cast<long>(sentBefore_), sent.end(),
                             [&](const std::string& request) { return request.ends_with(" " + task); });
    }
    // The task the timer state in the file at the path runs, read once every
    // process has let it go.
    std::string storedRunning() const {
        const auto suite = SQLiteDefaultsSuite::open(file_);
        if (!suite) return "(no suite)";
        const auto state = DefaultsTimerStore(suite, TIMER_ENGINE_STATE_KEY).load();
        return state && state->running ? state->running->taskId : "(none)";
    }

    const ScratchDirectory dir_;
    const ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
    DevServerProcess server_{"a@example.com", dir_.path() / "a.log"};
    std::unique_ptr<ChildProcess> watch_;
    fs::path file_;
    std::size_t sentBefore_ = 0;
};

TEST_F(SuiteReplaced, TheMainFileAloneRemovedUnderAWatchTakesThreeTaps) {
    fs::remove(file_);  // its -wal and -shm stay, as README allows
    for (const char* task : {"task-1", "task-3", "task-4"}) {
        SCOPED_TRACE(task);
        expectStored(host({"run", "WidgetStartIntent", std::string("taskId=") + task}));
        EXPECT_EQ(sentSince(task), 1);
    }
    EXPECT_TRUE(draws("task-4")) << "the watch never drew the last tap";
    endWatch();
    EXPECT_EQ(storedRunning(), "task-4");
}

// Copies the suite as a person backs it up (SQLite's backup of the live
// file), with a key of its own; the copy's mode is the suite's.
void copyWithAKeyOfItsOwn(const fs::path& from, const fs::path& to) {
    sqlite3* source = nullptr;
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    ASSERT_NE(backup, nullptr) << sqlite3_errmsg(copy);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(copy, "INSERT INTO suite_values VALUES ('horavo.test.copy', 1, 'its own')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(copy);
    sqlite3_close(copy);
    sqlite3_close(source);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SuiteReplaced, ACopyMovedOntoThePathUnderAWatchKeepsItsKeyAndTakesATap) {
    const fs::path copy = dir_.path() / "copy.sqlite";
    copyWithAKeyOfItsOwn(file_, copy);
    struct stat moved {};
    ASSERT_EQ(::stat(copy.c_str(), &moved), 0);
    fs::rename(copy, file_);

    expectStored(host({"run", "WidgetStartIntent", "taskId=task-3"}));
    EXPECT_EQ(sentSince("task-3"), 1);
    EXPECT_TRUE(draws("task-3")) << "the watch never drew the tap";
    endWatch();
    struct stat here {};
    ASSERT_EQ(::stat(file_.c_str(), &here), 0);
    EXPECT_EQ(here.st_ino, moved.st_ino) << "the copy is no longer at the path";
    const Rows rows = rowsOf(file_);
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::tuple<std::string, int, std::string>("horavo.test.copy", 1,
                                                                                            "its own")),
              rows.end())
        << "the copy's own key is gone";
    EXPECT_EQ(storedRunning(), "task-3");
}

// Two taps started together find the file gone: they make one file, under
// the path's lock, and both are stored in it.
TEST_F(SuiteReplaced, TwoTapsThatFindTheFileGoneTogetherMakeOneFile) {
    fs::remove(file_);
    std::vector<std::unique_ptr<ChildProcess>> taps;
    for (const char* task : {"task-1", "task-3"}) {
        taps.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{WIDGET_HOST, "run", "WidgetStartIntent", std::string("taskId=") + task},
            ChildProcess::Options{std::nullopt, true}));
    }
    for (auto& tap : taps) {
        std::string output = tap->readAll();
        expectStored(HostRun{tap->wait(), std::move(output)});
    }
    EXPECT_EQ(sentSince("task-1"), 1);
    EXPECT_EQ(sentSince("task-3"), 1);
    // The one the server took last is what the file at the path runs.
    const auto sent = server_.timerRequests();
    ASSERT_FALSE(sent.empty());
    const std::string last = sent.back().substr(sent.back().rfind(' ') + 1);
    EXPECT_TRUE(draws(last)) << "the watch never drew " << last;
    endWatch();
    EXPECT_EQ(storedRunning(), last);
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
