// A read of the suite file that fails, as a failing disk or a full memory
// makes SQLite's file layer fail it, after another process wrote: update()
// makes no change from it (its change is not called, nothing is written, it
// answers false with the read's reason) and the suite stays usable; lookup()
// tells such a read from a missing value, which value() does not.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using test::FailedRead;
using When = test::FailingReads::When;

class SuiteFile : public ::testing::Test {
protected:
    SuiteFile() : reads(test::FailingReads::install()) {}
    ~SuiteFile() override { reads.disarm(); }

    // Another process writes `text` under "k"; with `checkpointed` its write
    // is then copied from the log into the database, where the next read
    // finds it.
    void writtenElsewhere(const std::string& text, bool checkpointed) {
        test::ChildProcess writer({DEFAULTS_WRITER_HELPER, "put-now", file.string(), "k", text});
        ASSERT_EQ(writer.wait(), 0);
        if (checkpointed) {
            ASSERT_TRUE(test::checkpointLog(file));
        }
    }

    test::FailingReads& reads;
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "suite.sqlite";
    std::shared_ptr<SQLiteDefaultsSuite> suite = SQLiteDefaultsSuite::open(file);
};

class DefaultsFailedRead : public SuiteFile, public ::testing::WithParamInterface<FailedRead> {};

TEST_P(DefaultsFailedRead, MakesNoChangeAndSaysWhy) {
    const FailedRead& read = GetParam();
    ASSERT_TRUE(suite && suite->setString("k", "mine"));
    writtenElsewhere("theirs", !read.inLog);
    read.armOn(reads, file);
    const int before = reads.failures();
    bool called = false;
    std::string problem;
    EXPECT_FALSE(suite->update(
        "k",
        [&](std::optional<DefaultsValue>) {
            called = true;
            return std::optional<DefaultsValue>(std::string("changed"));
        },
        &problem));
    ASSERT_EQ(reads.failures(), before + 1) << "no read failed";
    EXPECT_FALSE(called);
    EXPECT_EQ(problem, read.reason);
    // Nothing of it stored; the suite goes on.
    EXPECT_EQ(suite->string("k"), "theirs");
    EXPECT_TRUE(suite->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("next")); }, &problem))
        << problem;
    EXPECT_EQ(suite->string("k"), "next");
}

TEST_F(SuiteFile, LookupTellsAFailedReadFromAMissingValue) {
    ASSERT_TRUE(suite);
    EXPECT_FALSE(suite->lookup("k").failed());
    EXPECT_FALSE(suite->lookup("k").value);
    writtenElsewhere("theirs", true);
    reads.arm(file, SQLITE_IOERR_READ, When::next);
    const DefaultsRead failed = suite->lookup("k");
    EXPECT_EQ(failed.failure, "disk I/O error");
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(suite->lookup("k").value, DefaultsValue(std::string("theirs")));
}

std::vector<FailedRead> reads() {
    auto reads = test::readsInsideAChange();
    reads.push_back(test::readAtTheBegin(SQLITE_IOERR_READ));
    reads.push_back(test::readAtTheBegin(SQLITE_NOMEM));
    return reads;
}

INSTANTIATE_TEST_SUITE_P(Reads, DefaultsFailedRead, ::testing::ValuesIn(reads()),
                         test::nameOf<::testing::TestParamInfo<FailedRead>>);

}  // namespace
}  // namespace horavo
