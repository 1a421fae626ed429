// A host process whose opening of the app group's suite meets one failed read
// (an LD_PRELOAD shim fails the Nth read of the file with EIO or ENOMEM, for
// each of the first reads): every other process uses the group's suite, so
// this one must too. A tap and a sign-in each either fail with the read's
// reason, changing nothing in the group's suite or the standard one, or do
// their work in the group's suite; nothing is ever kept in the standard
// file, and the server receives the taps' switches in the order they were
// made.

#include <gtest/gtest.h>
#include <cerrno>
#include <fstream>

#include "tests/support/PreloadedShim.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"
#include "tests/tools/widget-host/SuiteRows.h"

namespace horavo {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct FailedRead {
    const char* name;
    bool inLog;  // a read of the -wal file, else of the database
    int error;
    const char* reason;  // what the host says of it
    int position;
};
void PrintTo(const FailedRead& read, std::ostream* out) { *out << read.name << read.position; }

// Every failed read of the first reads of the database and of its log.
std::vector<FailedRead> firstReads() {
    std::vector<FailedRead> reads;
    for (int position = 1; position <= 8; ++position) {
        reads.push_back({"IoErrorOfTheDatabaseAt", false, EIO, "disk I/O error", position});
        reads.push_back({"OutOfMemoryOfTheDatabaseAt", false, ENOMEM, "disk I/O error", position});
        reads.push_back({"IoErrorOfTheLogAt", true, EIO, "disk I/O error", position});
    }
    return reads;
}

class SuiteOpenFailure : public ::testing::TestWithParam<FailedRead> {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(AppGroup::defaultsChoice().kind, AppGroup::DefaultsChoice::Kind::group);
        dir_ = new ScratchDirectory();
        forgetEverything();
        a_ = new DevServerProcess("a@example.com", dir_->path() / "a.log");
        b_ = new DevServerProcess("b@example.com", dir_->path() / "b.log");
        ASSERT_EQ(a_->signIn().status, 0);
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete dir_;
        a_ = b_ = nullptr;
        dir_ = nullptr;
    }

    // The host with `args`, its opening of the group's suite meeting the read.
    HostRun failing(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        const FailedRead& read = GetParam();
        fs::remove(shimLog());
        const fs::path target = read.inLog ? fs::path(groupFile().string() + "-wal") : groupFile();
        const PreloadedShim shim(FAIL_READ_SHIM, {{"HORAVO_FAIL_READ_FILE", target.string()},
                                                  {"HORAVO_FAIL_READ_AT", std::to_string(read.position)},
                                                  {"HORAVO_FAIL_READ_ERRNO", std::to_string(read.error)},
                                                  {"HORAVO_FAIL_READ_LOG", shimLog().string()}});
        return host(args, std::move(input));
    }
    // Whether the shim failed the read (a process may read the file fewer times).
    bool readFailed() const { return shimLines(shimLog()).find("failed ") != std::string::npos; }

    static fs::path groupFile() { return fs::canonical(AppGroup::defaultsChoice().file); }
    static fs::path standardFile() { return *defaultsDirectory() / "standard.sqlite"; }
    static fs::path shimLog() { return dir_->path() / "shim.log"; }

    // Whether the host said its opening of the group's suite failed.
    static bool openingFailed(const HostRun& run) {
        return run.output.find("warning: the shared store cannot be opened now (" + groupFile().string() + ": ") !=
               std::string::npos;
    }
    // What a run that failed must say (`always`: even when the read that
    // failed came after the opening), and that nothing stands in for the
    // group's suite.
    void expectFailedWithTheReason(const HostRun& run, bool always) const {
        if (always || openingFailed(run)) {
            EXPECT_NE(run.output.find(GetParam().reason), std::string::npos) << run.output;
        }
        expectNoStandIn(run);
    }
    static void expectNoStandIn(const HostRun& run) {
        EXPECT_EQ(run.output.find("standard defaults"), std::string::npos) << run.output;
    }

    static ScratchDirectory* dir_;
    static DevServerProcess* a_;
    static DevServerProcess* b_;
};

ScratchDirectory* SuiteOpenFailure::dir_ = nullptr;
DevServerProcess* SuiteOpenFailure::a_ = nullptr;
DevServerProcess* SuiteOpenFailure::b_ = nullptr;

TEST_P(SuiteOpenFailure, ATapFailsWithTheReasonOrIsKeptInTheGroupsSuite) {
    std::vector<std::string> sent = a_->timerRequests();
    const auto tap = [&](const std::string& task) {
        const HostRun run = host({"run", "WidgetStartIntent", "taskId=" + task});
        ASSERT_EQ(run.status, 0) << run.output;
        sent.push_back("/api/timer/switch " + task);
    };
    tap("task-1");
    const Rows group = rowsOf(groupFile());
    const Rows standard = rowsOf(standardFile());

    const HostRun run = failing({"run", "WidgetStartIntent", "taskId=task-2"});
    SCOPED_TRACE(run.output);
    if (GetParam().position == 1) {
        EXPECT_TRUE(readFailed());
        // The first read of the database is the opening's.
        EXPECT_TRUE(GetParam().inLog || openingFailed(run));
    }
    if (run.status == 0) {
        expectNoStandIn(run);
        const auto state = storedTimerState();
        ASSERT_TRUE(state && state->running);
        EXPECT_EQ(state->running->taskId, "task-2");
        sent.push_back("/api/timer/switch task-2");
    } else {
        EXPECT_EQ(run.status, 1);
        expectFailedWithTheReason(run, true);
        EXPECT_NE(run.output.find("The change could not be saved ("), std::string::npos);
        EXPECT_EQ(rowsOf(groupFile()), group);
    }
    EXPECT_EQ(rowsOf(standardFile()), standard);

    // The ordinary tap after it sends whatever is queued, in order, then its own.
    tap("task-3");
    EXPECT_EQ(a_->timerRequests(), sent);
    const auto state = storedTimerState();
    ASSERT_TRUE(state && state->running);
    EXPECT_EQ(state->running->taskId, "task-3");
    EXPECT_TRUE(state->queue.empty());
    EXPECT_EQ(rowsOf(standardFile()), standard);
}

TEST_P(SuiteOpenFailure, ASignInFailsWithTheReasonOrSwitchesInTheGroupsSuite) {
    ASSERT_EQ(a_->signIn().status, 0);
    const auto sessionA = CredentialStore::shared().load();
    ASSERT_TRUE(sessionA);
    const Rows group = rowsOf(groupFile());
    const Rows standard = rowsOf(standardFile());

    const HostRun run = failing({"sign-in", "--server", b_->url, "--email", b_->email}, b_->password + "\n");
    SCOPED_TRACE(run.output);
    if (GetParam().position == 1) {
        EXPECT_TRUE(readFailed());
    }
    if (run.status == 0) {
        expectNoStandIn(run);
        const auto session = CredentialStore::shared().load();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->server, b_->url);
        EXPECT_EQ(text(part(firstEntry(host({"snapshot", "HoravoTimer", "small"})), "snapshot")["serverUrl"]), b_->url);
    } else {
        EXPECT_EQ(run.status, 1);
        expectFailedWithTheReason(run, false);
        EXPECT_NE(run.output.find("still signed in as before."), std::string::npos);
        EXPECT_EQ(run.output.find("plain-text copy"), std::string::npos);
        EXPECT_EQ(CredentialStore::shared().load(), sessionA);
        EXPECT_EQ(rowsOf(groupFile()), group);
    }
    EXPECT_EQ(rowsOf(standardFile()), standard);
}

INSTANTIATE_TEST_SUITE_P(FirstReads, SuiteOpenFailure, ::testing::ValuesIn(firstReads()),
                         [](const auto& info) { return std::string(info.param.name) + std::to_string(info.param.position); });

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
