// One process writes while another reads the same suite file: every read is
// one of the written values, whole.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/platform/defaults/WriterValues.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(SuiteProcesses, ReadsSeeWholeValuesOfTheOtherProcess) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "shared.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    // As text: g++ 12 at -O3 warns falsely on ordering byte vectors.
    std::set<std::string> known;
    for (int i = 0; i < test::WRITER_VALUE_COUNT; ++i) known.insert(test::writerValue(i));

    test::ChildProcess child({DEFAULTS_WRITER_HELPER, file.string(), "state", "600"});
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

}  // namespace
}  // namespace horavo
