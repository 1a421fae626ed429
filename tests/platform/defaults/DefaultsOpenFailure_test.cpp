// Whether a suite that did not open may open next time: a failed read while
// opening (a failing disk, memory that ran out) may pass, while something
// else where the file or its folder belongs, or a file that is no database,
// stays until someone mends it, for every process alike.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "platform/defaults/ReopeningDefaultsSuite.h"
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
        // SQLite takes a first page that reads as nothing for a file that is
        // no database; the file's own header says it is one.
        {"a read of the first page that comes back short",
         [](auto& r, auto&, auto& f) { r.arm(f, SQLITE_IOERR_SHORT_READ, When::firstPage); }, true,
         "file is not a database", false},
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

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One rule for a file that starts with SQLite's header, at every size: a
// header that is not sound, a file shorter than the first page it
// describes, or a first page that is no table's is a damaged database, named
// with its path and what to do, and every process meets it alike; a whole
// database opens. Bytes without the whole header are no database.
TEST(DefaultsOpenFailure, AFileWithSQLitesHeaderIsDamagedOrOpensAtEverySize) {
    const test::ScratchDirectory dir;
    const fs::path whole = dir.path() / "whole.sqlite";
    ASSERT_TRUE(SQLiteDefaultsSuite::open(whole)->setString("k", "v"));
    ASSERT_TRUE(test::checkpointLog(whole));
    const std::string database = bytesOf(whole);
    ASSERT_GE(database.size(), 4096u);
    const std::string header = database.substr(0, 100);
    const std::string magic = database.substr(0, 16);
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;  // none: it opens
    };
    const std::string damaged = "a damaged database (";
    const std::vector<Case> cases{
        {"the header string alone, no whole header", magic + std::string(20, '\0'), "file is not a database"},
        {"a header of 100 bytes", header, "a damaged database (it is shorter than its first page)"},
        {"a header and zeros to 511 bytes", header + std::string(411, '\0'),
         "a damaged database (it is shorter than its first page)"},
        {"the header's first 16 bytes and zeros to a page", magic + std::string(4096 - 16, '\0'),
         "a damaged database (its header is broken)"},
        {"a header and a first page that is no table's", header + std::string(8192 - 100, '\xff'),
         "a damaged database (its first page is no table)"},
        {"no header in 100 bytes", std::string(100, 'x'), "file is not a database"},
        {"a whole database", database, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "case.sqlite";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        std::ofstream(file, std::ios::binary) << c.bytes;
        const SuiteOpening opening = SQLiteDefaultsSuite::opening(file);
        if (!c.problem) {
            ASSERT_TRUE(opening.suite) << opening.problem;
            EXPECT_EQ(opening.suite->string("k"), std::optional<std::string>("v"));
            continue;
        }
        EXPECT_FALSE(opening.suite);
        EXPECT_FALSE(opening.passing);
        const std::string what = std::string(c.problem).rfind(damaged, 0) == 0
                                     ? "; move it away or remove it to start afresh"
                                     : "";
        EXPECT_EQ(opening.problem, file.string() + ": " + c.problem + what);
        // The file is left as it was.
        EXPECT_EQ(bytesOf(file), c.bytes);
    }
}

// A suite opened at its uses: each use while it cannot be opened makes one
// attempt and fails with that attempt's reason, changing nothing; the first
// suite an attempt gives takes every later use, with no attempt more.
TEST(DefaultsOpenFailure, AnUnopenedSuiteTriesOnceAtEachUseUntilOneOpensIt) {
    const test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    int attempts = 0;
    bool opens = false;
    ReopeningDefaultsSuite suite([&] {
        ++attempts;
        if (!opens) return SuiteOpening{nullptr, "disk I/O error " + std::to_string(attempts), true};
        std::string problem;
        return SuiteOpening{SQLiteDefaultsSuite::open(file, &problem), problem, true};
    });
    const auto failures = [&](const char* what, const std::function<std::string()>& use) {
        SCOPED_TRACE(what);
        const int before = attempts;
        EXPECT_EQ(use(), "disk I/O error " + std::to_string(before + 1));
        EXPECT_EQ(attempts, before + 1);
    };
    bool changed = false;
    failures("a read", [&] { return suite.lookup("k").failure; });
    failures("an update", [&] {
        std::string problem;
        EXPECT_FALSE(suite.update("k", [&](auto) {
            changed = true;
            return std::optional<DefaultsValue>(std::string("v"));
        }, &problem));
        return problem;
    });
    failures("a lock", [&] {
        std::string problem;
        EXPECT_FALSE(suite.tryLock("a-lock", &problem));
        return problem;
    });
    failures("a wait for a lock", [&] {
        std::string problem;
        EXPECT_FALSE(suite.waitLock("a-lock", LockMode::shared, std::chrono::milliseconds(0), &problem));
        return problem;
    });
    EXPECT_FALSE(changed);
    EXPECT_FALSE(suite.setString("k", "v"));
    EXPECT_FALSE(suite.remove("k"));
    EXPECT_FALSE(suite.opened());
    EXPECT_FALSE(fs::exists(file));

    opens = true;
    ASSERT_TRUE(suite.setString("k", "v")) << suite.lookup("k").failure;
    const int opened = attempts;
    EXPECT_EQ(suite.string("k"), std::optional<std::string>("v"));
    EXPECT_TRUE(suite.tryLock("a-lock"));
    EXPECT_EQ(attempts, opened);
    ASSERT_TRUE(suite.opened());
    EXPECT_EQ(suite.opened()->string("k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace horavo
