/*
 * Checks what a defaults suite promises its callers: typed values come back as they were stored,
 * files are private and only well-formed names and regular files open. The parameterised tests
 * work through the DefaultsSuite interface on an in-memory and an SQLite suite, while the rest
 * exercise SQLite files and the functions that find and open them. Files lie in a fresh scratch
 * directory, and the tests of default locations point XDG_DATA_HOME or HOME there first, because
 * those paths are worked out from the environment. Some tests open the same file with plain
 * sqlite3 calls, to play another writer behind an open suite.
 */
#include "platform/defaults/DefaultsSuite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using test::ScopedEnv;
using test::ScratchDirectory;

// Both implementations must behave alike; each test runs on each of them.
class SuiteBehaviour : public ::testing::TestWithParam<bool> {
protected:
    // googletest builds a new fixture for each test, so each starts with an empty suite. A fatal
    // failure here skips the test body, which is why the bodies use suite_ without checking it.
    void SetUp() override {
        if (GetParam()) {
            suite_ = SQLiteDefaultsSuite::open(dir_.path() / "suite.sqlite");
        } else {
            suite_ = std::make_shared<InMemoryDefaultsSuite>();
        }
        ASSERT_TRUE(suite_);
    }
    // Declared before suite_ on purpose: members are destroyed in reverse order, so the fixture
    // lets go of its suite before the directory under the database goes.
    ScratchDirectory dir_;
    std::shared_ptr<DefaultsSuite> suite_;
};

// The parameter picks the implementation in SetUp, and the lambda puts it in the test's name, as
// in Suites/SuiteBehaviour.KindsNeverCross/SQLite.
INSTANTIATE_TEST_SUITE_P(Suites, SuiteBehaviour, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SQLite" : "InMemory"; });

TEST_P(SuiteBehaviour, KindsNeverCross) {
    const std::string json = R"({"queue":[],"updatedAt":1,"legacyServer":false})";
    // The values are chosen to be confusable: the data and the text hold the same bytes, and 1,
    // 1.0 and true are numerically equal, so only the stored kind tells them apart.
    const DefaultsValue values[] = {
        DefaultsValue(DefaultsData(json.begin(), json.end())),
        DefaultsValue(json),
        DefaultsValue(std::int64_t{1}),
        DefaultsValue(1.0),
        DefaultsValue(true),
    };
    // One key takes all the values in turn, so each write must replace the kind of the one before
    // along with its value.
    for (const auto& stored : values) {
        ASSERT_TRUE(suite_->set("k", stored));
        const auto kind = kindOf(stored);
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(suite_->value("k"), stored);
        // Just one typed reader may answer for each value. With the integer 1 stored, integer()
        // has a value, while doubleValue() and flag() have none rather than 1.0 or true.
        EXPECT_EQ(suite_->data("k").has_value(), kind == DefaultsKind::data);
        EXPECT_EQ(suite_->string("k").has_value(), kind == DefaultsKind::text);
        EXPECT_EQ(suite_->integer("k").has_value(), kind == DefaultsKind::integer);
        EXPECT_EQ(suite_->doubleValue("k").has_value(), kind == DefaultsKind::real);
        EXPECT_EQ(suite_->flag("k").has_value(), kind == DefaultsKind::flag);
    }
}

TEST_P(SuiteBehaviour, ValuesComeBackExactly) {
    struct Case { const char* key; DefaultsValue value; };
    // The length is given because the constructor from a plain literal would stop at the nul and
    // leave just "a".
    const std::string withNul("a\0b", 3);
    // The extremes catch lossy storage: the largest int64, 9223372036854775807, would round to
    // 2^63 if it passed through a double. The last two cases test the key instead: an empty one is
    // valid, and one containing SQL must be taken as plain text.
    const Case cases[] = {
        {"empty data", DefaultsValue(DefaultsData{})},
        {"binary", DefaultsValue(DefaultsData{0, 255, 0, 10})},
        {"empty text", DefaultsValue(std::string())},
        {"text with nul", DefaultsValue(withNul)},
        {"unicode", DefaultsValue(std::string("\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"))},
        {"max", DefaultsValue(std::numeric_limits<std::int64_t>::max())},
        {"min", DefaultsValue(std::numeric_limits<std::int64_t>::min())},
        {"tenth", DefaultsValue(0.1)},
        {"infinity", DefaultsValue(std::numeric_limits<double>::infinity())},
        {"false", DefaultsValue(false)},
        {"", DefaultsValue(std::string("empty key"))},
        {"'; DROP TABLE suite_values; --", DefaultsValue(std::int64_t{7})},
    };
    // Everything is written before anything is read, so a key that overwrote another would show.
    for (const auto& c : cases) ASSERT_TRUE(suite_->set(c.key, c.value)) << c.key;
    for (const auto& c : cases) EXPECT_EQ(suite_->value(c.key), c.value) << c.key;
    // Empty data and empty text are values, not absences.
    EXPECT_EQ(suite_->data("empty data"), DefaultsData{});
    EXPECT_EQ(suite_->string("empty text"), std::string());
}

TEST_P(SuiteBehaviour, WritesReplaceAndRemoveOneKey) {
    EXPECT_FALSE(suite_->value("a"));
    ASSERT_TRUE(suite_->setString("a", "one"));
    ASSERT_TRUE(suite_->setInteger("b", 2));
    ASSERT_TRUE(suite_->setFlag("a", true));
    // The flag replaced the text under the same key, so the old kind must not linger beside the
    // new one.
    EXPECT_FALSE(suite_->string("a"));
    EXPECT_EQ(suite_->flag("a"), true);
    EXPECT_TRUE(suite_->remove("a"));
    // Removing a key that is absent counts as success; false is not a way to learn whether it
    // existed.
    EXPECT_TRUE(suite_->remove("never there"));
    EXPECT_FALSE(suite_->value("a"));
    EXPECT_EQ(suite_->integer("b"), 2);
}

TEST_P(SuiteBehaviour, NaNIsRefusedAndKeepsTheOldValue) {
    ASSERT_TRUE(suite_->setDouble("d", 2.5));
    // SQLite stores a bound NaN as NULL, so it could not come back as a number. The refusal must
    // come before the old row is touched.
    EXPECT_FALSE(suite_->setDouble("d", std::nan("")));
    EXPECT_EQ(suite_->doubleValue("d"), 2.5);
}

TEST(SQLiteSuite, OneFileHasOneConnectionInAProcess) {
    ScratchDirectory dir;
    const auto file = dir.path() / "shared.sqlite";
    auto first = SQLiteDefaultsSuite::open(file);
    auto second = SQLiteDefaultsSuite::open(dir.path() / "." / "shared.sqlite");  // the file by another path
    ASSERT_TRUE(first);
    EXPECT_EQ(second, first);
    auto other = SQLiteDefaultsSuite::open(dir.path() / "other.sqlite");
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    ASSERT_TRUE(first->setString("k", "v1"));
    EXPECT_FALSE(other->value("k"));
    // Once every user let it go, the next open is a connection of its own, and the writes lasted.
    first.reset();
    // Both pointers must go: second shares first's connection, so resetting only one would keep it
    // open and the next open would prove nothing about the file.
    second.reset();
    auto later = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->string("k"), "v1");
}

TEST(SQLiteSuite, ForeignRowsReadAsNoValue) {
    ScratchDirectory dir;
    const auto file = dir.path() / "foreign.sqlite";
    // Opened before the plain connection, since opening the suite is what creates the suite_values
    // table the INSERT needs.
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    // Another writer put rows whose stored type does not match their kind.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Outside an explicit transaction the INSERT commits by itself, so the suite's next read can
    // see the rows. Each row is a key, a kind number and a value.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO suite_values VALUES ('int-as-text', 2, 'x'),"
                           " ('data-as-int', 0, 5), ('flag-two', 4, 2), ('odd-kind', 99, 1),"
                           " ('null', 1, NULL), ('double-as-int', 3, 4)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    for (const char* key : {"int-as-text", "data-as-int", "flag-two", "odd-kind", "null", "double-as-int"}) {
        EXPECT_FALSE(suite->value(key)) << key;
    }
}

TEST(SQLiteSuite, AFileThatIsNoDatabaseCannotBeOpened) {
    ScratchDirectory dir;
    const auto file = dir.path() / "garbage.sqlite";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the open. They lack SQLite's header; an empty file would have passed as a new
    // database.
    std::ofstream(file) << std::string(8192, 'x');
    EXPECT_FALSE(SQLiteDefaultsSuite::open(file));
    // open() does not create missing parent directories.
    EXPECT_FALSE(SQLiteDefaultsSuite::open(dir.path() / "missing-dir" / "x.sqlite"));
}

TEST(SQLiteSuite, ADatabaseBrokenAfterOpeningFailsQuietly) {
    ScratchDirectory dir;
    const auto file = dir.path() / "dropped.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite && suite->setInteger("k", 1));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE suite_values", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // A failed read looks the same as an absent key, and a failed write answers false; neither
    // throws.
    EXPECT_FALSE(suite->value("k"));
    EXPECT_FALSE(suite->setInteger("k", 2));
}

// Returns only the permission bits, without the file type. A failed stat is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(SuiteFiles, LiveUnderTheDataHomeWithPrivateModes) {
    ScratchDirectory dir;
    const auto dataHome = dir.path() / "data";
    ScopedEnv xdg("XDG_DATA_HOME", dataHome.c_str());
    // A permissive umask must not loosen the modes.
    const mode_t oldMask = ::umask(0);
    auto standard = openStandardDefaults();
    auto named = openDefaultsSuite("group.com.example.horavo");
    ::umask(oldMask);
    // Checked only once the mask is restored: a failed ASSERT leaves the test at once, and the
    // umask belongs to the whole process.
    ASSERT_TRUE(standard && named);
    ASSERT_TRUE(standard->setString("k", "standard"));
    ASSERT_TRUE(named->setString("k", "named"));
    EXPECT_EQ(standard->string("k"), "standard");
    EXPECT_EQ(named->string("k"), "named");

    const auto base = dataHome / "horavo";
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base / "suites"), 0700u);
    // Both suites must still be open here, as SQLite normally deletes the -wal and -shm files when
    // the last connection closes.
    for (const auto& db : {base / "standard.sqlite", base / "suites" / "group.com.example.horavo.sqlite"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::filesystem::path file = db.string() + suffix;
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(modeOf(file), 0600u) << file;
        }
    }
}

TEST(SuiteFiles, ExistingLooseModesAreTightened) {
    ScratchDirectory dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    std::filesystem::create_directories(dir.path() / "horavo");
    ::chmod((dir.path() / "horavo").c_str(), 0755);
    std::ofstream(dir.path() / "horavo" / "standard.sqlite").close();
    ::chmod((dir.path() / "horavo" / "standard.sqlite").c_str(), 0644);
    ASSERT_TRUE(openStandardDefaults());
    EXPECT_EQ(modeOf(dir.path() / "horavo"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "horavo" / "standard.sqlite"), 0600u);
}

TEST(SuiteFiles, OnlyARegularFileIsOpened) {
    ScratchDirectory dir;
    const auto target = dir.path() / "target.sqlite";
    // The target is a working database, so the link can only be refused for being a link. Its mode
    // is then loosened, so that tightening through the link would show as 0600 at the end.
    ASSERT_TRUE(SQLiteDefaultsSuite::open(target));
    ::chmod(target.c_str(), 0644);
    std::filesystem::create_symlink(target, dir.path() / "link.sqlite");
    std::filesystem::create_directory(dir.path() / "folder.sqlite");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.sqlite").c_str(), 0600), 0);
    // The reasons the host's warning has always given.
    const std::pair<const char*, std::string> cases[] = {
        {"link.sqlite", std::strerror(ELOOP)},
        {"folder.sqlite", std::strerror(EISDIR)},
        {"fifo.sqlite", "not a regular file"},
    };
    for (const auto& [name, reason] : cases) {
        std::string problem;
        EXPECT_FALSE(SQLiteDefaultsSuite::open(dir.path() / name, &problem)) << name;
        EXPECT_EQ(problem, (dir.path() / name).string() + ": " + reason);
    }
    EXPECT_EQ(modeOf(target), 0644u);  // the link's target is left alone
}

TEST(SuiteFiles, DataHomeFallsBackToHome) {
    ScratchDirectory dir;
    ScopedEnv home("HOME", dir.path().c_str());
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(defaultsDirectory(), dir.path() / ".local" / "share" / "horavo");
    }
    {
        // A relative XDG_DATA_HOME is ignored.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(defaultsDirectory(), dir.path() / ".local" / "share" / "horavo");
        // None of these directories exist yet under the scratch home, so opening a named suite has
        // to create the whole chain.
        ASSERT_TRUE(openDefaultsSuite("x"));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ".local/share/horavo/suites/x.sqlite"));
    }
}

TEST(SuiteFiles, OnlySafeNamesOpen) {
    ScratchDirectory dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    for (std::string_view name : {"horavo", "group.com.example.horavo", "A_b-9", "standard"}) {
        EXPECT_TRUE(isSafeSuiteName(name)) << name;
    }
    // One past the limit: 128 characters are accepted below, 129 are not.
    const std::string longName(129, 'a');
    for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                  std::string_view("../escape"), std::string_view("a/b"), std::string_view(".hidden"),
                                  std::string_view("a\0b", 3), std::string_view("sp ace"), std::string_view("\xC3\xA9"),
                                  std::string_view("a\\b"), std::string_view(longName)}) {
        EXPECT_FALSE(isSafeSuiteName(name)) << name;
        EXPECT_FALSE(openDefaultsSuite(name)) << name;
    }
    EXPECT_TRUE(isSafeSuiteName(std::string(128, 'a')));
    // Named suites live in horavo/suites, so an unchecked "../escape" would have landed in horavo;
    // the data home itself is checked too.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "horavo" / "escape.sqlite"));
}

TEST(SuiteFiles, AStandardSuiteIsNotTheNamedSuiteStandard) {
    ScratchDirectory dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    auto standard = openStandardDefaults();
    // The two names meet in different files: horavo/standard.sqlite and
    // horavo/suites/standard.sqlite.
    auto named = openDefaultsSuite("standard");
    ASSERT_TRUE(standard && named);
    ASSERT_TRUE(standard->setInteger("k", 1));
    EXPECT_FALSE(named->value("k"));
}

TEST(SuiteFiles, NoHomeNoSuite) {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // With neither variable there is no directory at all, and opening gives null instead of
    // falling back to some other place.
    EXPECT_FALSE(defaultsDirectory());
    EXPECT_FALSE(openStandardDefaults());
}

}  // namespace
}  // namespace horavo
