// Suite files shared with other processes: reads see whole values of the
// other process; a second open in one process leaves the first connection's
// locks in place, so another process closing its connection cannot take the
// file's journal from under it; a change that throws leaves the file to the
// other writers; updates of two processes lose no step.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/platform/defaults/WriterValues.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using Args = std::vector<std::string>;

// What a fresh process reads under `key` of the suite file.
std::string readInAnotherProcess(const std::filesystem::path& file, const std::string& key) {
    test::ChildProcess reader({DEFAULTS_WRITER_HELPER, "read", file.string(), key});
    const std::string text = reader.readLine().value_or("(no answer)");
    EXPECT_EQ(reader.wait(), 0);
    return text;
}

// The POSIX locks /proc/locks lists for this process on the file.
int locksHeldOn(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    const std::string inode = ":" + std::to_string(st.st_ino);
    const std::string pid = std::to_string(::getpid());
    std::ifstream locks("/proc/locks");
    int held = 0;
    for (std::string line; std::getline(locks, line);) {
        // "1: POSIX  ADVISORY  READ 1234 fd:01:5678 128 128"
        std::istringstream fields(line);
        std::string number, type, advisory, access, owner, device;
        fields >> number >> type >> advisory >> access >> owner >> device;
        if (type == "POSIX" && owner == pid && device.ends_with(inode)) ++held;
    }
    return held;
}

TEST(SuiteProcesses, ReadsSeeWholeValuesOfTheOtherProcess) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "shared.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    // As text: g++ 12 at -O3 warns falsely on ordering byte vectors.
    std::set<std::string> known;
    for (int i = 0; i < test::WRITER_VALUE_COUNT; ++i) known.insert(test::writerValue(i));

    test::ChildProcess child({DEFAULTS_WRITER_HELPER, "write", file.string(), "state", "600"});
    ASSERT_EQ(child.readLine(), "ready");
    int reads = 0;
    int foreign = 0;
    std::set<std::string> seen;
    while (!child.exited()) {
        auto value = suite->data("state");
        ++reads;
        const std::string text = value ? std::string(value->begin(), value->end()) : std::string();
        if (!value || !known.count(text)) {
            ++foreign;
            continue;
        }
        seen.insert(text);
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readLine(), "done");
    EXPECT_EQ(foreign, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    // The last write of the other process is what a read sees now.
    auto last = test::writerValue(599);
    EXPECT_EQ(suite->data("state"), DefaultsData(last.begin(), last.end()));
    RecordProperty("distinctValuesSeen", static_cast<int>(seen.size()));
}

// As a host does when the group's suite cannot be used: it keeps the
// standard suite open and opens it once more for its warning.
TEST(SuiteProcesses, ASecondOpenKeepsTheFirstConnectionsWritesForOtherProcesses) {
    test::ScratchDirectory dir;
    test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    auto kept = openStandardDefaults();
    ASSERT_TRUE(kept);
    const auto file = dir.path() / "horavo" / "standard.sqlite";
    ASSERT_TRUE(kept->setString("k", "before"));
    // How many ranges SQLite keeps locked varies with its state; what matters
    // is that the connection still holds some, as closing a descriptor of
    // ours on the file would have dropped them all.
    EXPECT_GT(locksHeldOn(file), 0);

    EXPECT_EQ(openStandardDefaults(), kept);  // one connection per file in a process
    EXPECT_GT(locksHeldOn(file), 0);

    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "touch", file.string()});
    EXPECT_EQ(other.readLine(), "closed");
    EXPECT_EQ(other.wait(), 0);

    ASSERT_TRUE(kept->setString("k", "after"));
    ASSERT_TRUE(kept->setString("more", "also after"));
    EXPECT_EQ(readInAnotherProcess(file, "k"), "after");
    EXPECT_EQ(readInAnotherProcess(file, "more"), "also after");
}

TEST(SuiteProcesses, AThrowingChangeLeavesTheFileToOtherWriters) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite && suite->setString("k", "before"));
    EXPECT_THROW(suite->update("k", [](std::optional<DefaultsValue>) -> std::optional<DefaultsValue> {
        throw std::runtime_error("the change failed");
    }), std::runtime_error);
    EXPECT_EQ(suite->string("k"), "before");

    // Another writer that would not wait a moment for the write lock.
    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "put-now", file.string(), "k", "other's"});
    const auto said = other.readAll();
    EXPECT_EQ(other.wait(), 0) << said;
    EXPECT_EQ(suite->string("k"), "other's");

    EXPECT_TRUE(suite->update("k", [](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
        EXPECT_EQ(value, DefaultsValue(std::string("other's")));
        return DefaultsValue(std::string("mine"));
    }));
    EXPECT_EQ(readInAnotherProcess(file, "k"), "mine");
}

TEST(SuiteProcesses, UpdatesOfTwoProcessesLoseNoStep) {
    constexpr int THREADS = 2;
    constexpr int STEPS = 100;
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    // The other process counts from before this one's first step to after its last.
    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "count", file.string(), "count", "stop"});
    ASSERT_EQ(other.readLine(), "started");
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < STEPS; ++i) {
                EXPECT_TRUE(suite->update("count", [](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
                    const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                    return DefaultsValue(std::int64_t{number ? *number + 1 : 1});
                }));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(suite->setFlag("stop", true));
    const auto steps = other.readLine();
    ASSERT_EQ(other.wait(), 0);
    ASSERT_TRUE(steps);
    EXPECT_EQ(suite->integer("count"), THREADS * STEPS + std::stoll(*steps));
}

}  // namespace
}  // namespace horavo
