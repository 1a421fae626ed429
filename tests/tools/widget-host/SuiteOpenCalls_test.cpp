// A host process whose opening of a suite meets one failed open() (an
// LD_PRELOAD shim fails it): of the group's file, its -wal or its -shm, with
// too many open files or an I/O error; a read-write open of the main file
// that fails, so that SQLite falls back to reading it only; or of the
// standard suite's -wal while the standard suite names the group. Each
// failure may pass: the opening that met it (the host's first use, for the
// warning it prints as it starts) fails with its reason, the next use opens
// the group's file and the tap is stored there and sent; nothing is ever
// kept in the standard file, nor in another group's.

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

constexpr const char* GROUP = "group.calls.test";

struct FailedCall {
    const char* name;
    const char* suffix;  // of the group's file: "", "-wal" or "-shm"
    int at;              // the first open of the file to fail, from 1
    int times;           // how many in a row
    int error;
    const char* reason;  // what the host says of it
};
void PrintTo(const FailedCall& call, std::ostream* out) { *out << call.name; }

// The first open of the main file is the check that it exists (an exclusive
// create); SQLite's read-write open is the second. When a read-write open of
// any of the three files fails, SQLite tries a read-only one: one failed
// open leaves a connection that can only read, two fail the opening.
const std::vector<FailedCall> calls{
    {"TheCheckOfTheMainFileWithTooManyOpenFiles", "", 1, 1, EMFILE, "Too many open files"},
    {"TheReadWriteOpenOfTheMainFile", "", 2, 1, EMFILE, "could be opened for reading only"},
    {"BothOpensOfTheMainFileWithAnIoError", "", 2, 2, EIO, "unable to open database file"},
    {"TheReadWriteOpenOfTheLogWithTooManyOpenFiles", "-wal", 1, 1, EMFILE, "could be opened for reading only"},
    {"BothOpensOfTheLogWithAnIoError", "-wal", 1, 2, EIO, "unable to open database file"},
    {"TheReadWriteOpenOfTheSharedMemoryWithTooManyOpenFilesOfTheSystem", "-shm", 1, 1, ENFILE,
     "could be opened for reading only"},
    {"BothOpensOfTheSharedMemoryWithTooManyOpenFiles", "-shm", 1, 2, EMFILE, "unable to open database file"},
};

class SuiteOpenCalls : public ::testing::TestWithParam<FailedCall> {
protected:
    // A data folder and group of their own, which this process never opens
    // but for a moment: no connection of it keeps a -wal or -shm in place.
    static void SetUpTestSuite() {
        dir_ = new ScratchDirectory();
        data_ = new ScopedEnv("XDG_DATA_HOME", (dir_->path() / "data").c_str());
        group_ = new ScopedEnv("HORAVO_APP_GROUP", GROUP);
        server_ = new DevServerProcess("a@example.com", dir_->path() / "a.log");
        const HostRun in = server_->signIn();
        ASSERT_EQ(in.status, 0) << in.output;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete group_;
        delete data_;
        delete dir_;
        server_ = nullptr;
        group_ = data_ = nullptr;
        dir_ = nullptr;
    }

    static fs::path groupFile(const std::string& group = GROUP) {
        return dir_->path() / "data" / "horavo" / "suites" / (group + ".sqlite");
    }
    static fs::path standardFile() { return dir_->path() / "data" / "horavo" / "standard.sqlite"; }
    static fs::path shimLog() { return dir_->path() / "shim.log"; }

    // The host with `args`, the shim failing the opens of `file` that `call` says.
    static HostRun failing(const fs::path& file, const FailedCall& call, const std::vector<std::string>& args) {
        fs::remove(shimLog());
        const PreloadedShim shim(FAIL_READ_SHIM, {{"HORAVO_FAIL_OPEN_FILE", file.string() + call.suffix},
                                                  {"HORAVO_FAIL_OPEN_AT", std::to_string(call.at)},
                                                  {"HORAVO_FAIL_OPEN_TIMES", std::to_string(call.times)},
                                                  {"HORAVO_FAIL_OPEN_ERRNO", std::to_string(call.error)},
                                                  {"HORAVO_FAIL_READ_LOG", shimLog().string()}});
        return host(args);
    }

    // That `run` met the failed open in its first opening and said so,
    // then stored its tap in `file` and sent it; that nothing stood in.
    static void expectTheNextUseWorked(const HostRun& run, const fs::path& file, const std::string& problem,
                                       const Rows& before, std::vector<std::string> sent,
                                       const std::string& task) {
        EXPECT_NE(shimLines(shimLog()).find("failed open "), std::string::npos);
        EXPECT_NE(run.output.find("warning: the shared store cannot be opened now (" + problem + ")"),
                  std::string::npos);
        EXPECT_EQ(run.output.find("standard defaults"), std::string::npos);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(rowsOf(file) != before) << "nothing stored in " << file;
        sent.push_back("/api/timer/switch " + task);
        EXPECT_EQ(server_->timerRequests(), sent);
    }

    inline static ScratchDirectory* dir_ = nullptr;
    inline static ScopedEnv* data_ = nullptr;
    inline static ScopedEnv* group_ = nullptr;
    inline static DevServerProcess* server_ = nullptr;
};

TEST_P(SuiteOpenCalls, TheOpeningThatMeetsItFailsWithItsReasonAndTheNextUseWritesTheGroupsFile) {
    const FailedCall& call = GetParam();
    ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=task-1"}).status, 0);
    const Rows group = rowsOf(groupFile());
    const Rows standard = rowsOf(standardFile());
    const auto sent = server_->timerRequests();

    const HostRun run = failing(groupFile(), call, {"run", "WidgetStartIntent", "taskId=task-2"});
    SCOPED_TRACE(run.output);
    expectTheNextUseWorked(run, groupFile(), groupFile().string() + ": " + call.reason, group, sent, "task-2");
    EXPECT_EQ(rowsOf(standardFile()), standard);
}

INSTANTIATE_TEST_SUITE_P(OneFailedOpen, SuiteOpenCalls, ::testing::ValuesIn(calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The standard suite names another group: a failed open of its -wal leaves
// that name unread for the use that met it, and no other group is taken
// for it.
TEST_F(SuiteOpenCalls, AFailedOpenOfTheStandardSuitesLogLeavesTheGroupItNamesUnreadForThatUseOnly) {
    const std::string named = "group.calls.named";
    ASSERT_TRUE(SQLiteDefaultsSuite::open(standardFile())->setString(AppGroup::idDefaultsKey, named));
    const HostRun in = server_->signIn();
    ASSERT_EQ(in.status, 0) << in.output;
    const Rows inNamed = rowsOf(groupFile(named));
    const Rows inOther = rowsOf(groupFile());
    const Rows standard = rowsOf(standardFile());
    const auto sent = server_->timerRequests();

    const FailedCall call{"BothOpensOfTheStandardSuitesLog", "-wal", 1, 2, EIO, "unable to open database file"};
    const HostRun run = failing(standardFile(), call, {"run", "WidgetStartIntent", "taskId=task-3"});
    SCOPED_TRACE(run.output);
    expectTheNextUseWorked(run, groupFile(named),
                           "the app group's name cannot be read (" + standardFile().string() + ": " + call.reason +
                               ")",
                           inNamed, sent, "task-3");
    EXPECT_EQ(rowsOf(groupFile()), inOther);
    EXPECT_EQ(rowsOf(standardFile()), standard);
    ASSERT_TRUE(SQLiteDefaultsSuite::open(standardFile())->remove(AppGroup::idDefaultsKey));
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
