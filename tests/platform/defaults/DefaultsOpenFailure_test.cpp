// Whether a suite that did not open may open next time: a failed read while
// opening (a failing disk, memory that ran out) may pass, while something
// else where the file or its folder belongs, or a file that is no database,
// stays until someone mends it, for every process alike.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;

TEST(DefaultsOpenFailure, AFailedReadMayPassWhatIsInTheFilesPlaceStays) {
    test::FailingReads& reads = test::FailingReads::install();
    using When = test::FailingReads::When;
    struct Case {
        const char* name;
        std::function<void(test::FailingReads&, const fs::path& suites, const fs::path& file)> breakIt;
        bool passing;
        const char* reason;
        bool ofTheFolder;  // the problem names the folder, not the file
    };
    const std::vector<Case> cases{
        {"a failing disk", [](auto& r, auto&, auto& f) { r.arm(f, SQLITE_IOERR_READ, When::next); }, true,
         "disk I/O error", false},
        {"memory that ran out", [](auto& r, auto&, auto& f) { r.arm(f, SQLITE_NOMEM, When::next); }, true,
         "out of memory", false},
        {"a folder in the file's place", [](auto&, auto&, auto& f) { fs::remove(f); fs::create_directory(f); }, false,
         "Is a directory", false},
        {"a file that is no database", [](auto&, auto&, auto& f) { std::ofstream(f) << std::string(4096, 'x'); },
         false, "file is not a database", false},
        {"a file in the folder's place", [](auto&, auto& s, auto&) { fs::remove_all(s); std::ofstream(s) << "x"; },
         false, "not a folder", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchDirectory dir;
        const test::ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
        const fs::path suites = dir.path() / "horavo" / "suites";
        const fs::path file = suites / "group.test.sqlite";
        ASSERT_TRUE(openNamedSuite("group.test").suite->setString("k", "v"));
        c.breakIt(reads, suites, file);
        const SuiteOpening opening = openNamedSuite("group.test");
        reads.disarm();
        EXPECT_FALSE(opening.suite);
        EXPECT_EQ(opening.passing, c.passing);
        EXPECT_EQ(opening.problem, (c.ofTheFolder ? suites : file).string() + ": " + c.reason);
        if (!c.passing) continue;
        // Passed: the suite opens again, with what it held.
        const SuiteOpening again = openNamedSuite("group.test");
        ASSERT_TRUE(again.suite) << again.problem;
        EXPECT_EQ(again.suite->string("k"), std::optional<std::string>("v"));
    }
}

}  // namespace
}  // namespace horavo
