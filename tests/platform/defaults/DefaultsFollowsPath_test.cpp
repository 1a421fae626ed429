// A suite follows its path: when its file is removed (alone, or with the data
// folder) or another file is moved into its place, the next use drops the
// connection and opens the path anew, as a process that starts now would;
// what another connection keeps there (its log included) is what the suite
// reads, and its writes and named locks are the path's file's. And a file
// held past the busy timeout is waited for once: the openings in the busy
// timeout after one that met it fail at once with its reason while it is
// still held.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;

// A connection of its own on a suite file, as another process's: it makes
// the file (and the table) when missing, and keeps what it writes in the
// log, never copied into the file while it is open.
class OtherConnection {
public:
    explicit OtherConnection(const fs::path& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA wal_autocheckpoint=0");
        exec("CREATE TABLE IF NOT EXISTS suite_values (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value)"
             " WITHOUT ROWID");
    }
    ~OtherConnection() { sqlite3_close(db_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    void put(const std::string& key, const std::string& text) {
        exec("INSERT INTO suite_values VALUES ('" + key + "', 1, '" + text +
             "') ON CONFLICT(key) DO UPDATE SET kind = 1, value = excluded.value");
    }
    std::string get(const std::string& key) {
        sqlite3_stmt* stmt = nullptr;
        std::string text = "(none)";
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT value FROM suite_values WHERE key = ?1", -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return text;
    }

private:
    void exec(const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    sqlite3* db_ = nullptr;
};

// Whether a lock file is held by another open file than one of its own.
bool heldElsewhere(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TEST(SuiteFollowsPath, ARemovedOrReplacedFileIsOpenedAnewAtTheNextUse) {
    struct Case {
        const char* name;
        // Takes the suite's file away from `file`; `data` is the data folder.
        std::function<void(const fs::path& data, const fs::path& file)> takeAway;
    };
    const std::vector<Case> cases{
        {"the data folder removed", [](const fs::path& data, const fs::path&) { fs::remove_all(data); }},
        {"the file removed",
         [](const fs::path&, const fs::path& file) {
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
         }},
        {"another file moved into its place",
         [](const fs::path& data, const fs::path& file) {
             const fs::path other = data / "other.sqlite";
             { OtherConnection made(other); }
             fs::rename(other, file);
             for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchDirectory dir;
        const test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
        const fs::path data = dir.path() / "horavo";
        const fs::path file = data / "suites" / "group.follow.sqlite";
        const SuiteOpening opened = openNamedSuite("group.follow");
        ASSERT_TRUE(opened.suite) << opened.problem;
        const std::shared_ptr<DefaultsSuite> suite = opened.suite;
        ASSERT_TRUE(suite->setString("k", "before"));

        c.takeAway(data, file);
        // Another process makes the path's file again and writes in it; what
        // it wrote is in its log only.
        fs::create_directories(file.parent_path());
        OtherConnection other(file);
        other.put("k", "after");

        EXPECT_EQ(suite->string("k"), std::optional<std::string>("after"));
        ASSERT_TRUE(suite->setString("mine", "stored"));
        EXPECT_EQ(other.get("mine"), "stored");
        // The process's table hands the same suite to an open of the path.
        EXPECT_EQ(openNamedSuite("group.follow").suite, suite);
        EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

        // A named lock is the path's lock file's.
        const auto lock = suite->tryLock("a-lock");
        ASSERT_TRUE(lock);
        EXPECT_TRUE(heldElsewhere(file.string() + ".a-lock.lock"));
    }
}

TEST(SuiteFollowsPath, ARemovedFolderIsMadeAgainByTheNextUse) {
    const test::ScratchDirectory dir;
    const test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    const fs::path data = dir.path() / "horavo";
    const auto suite = openNamedSuite("group.follow").suite;
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->setString("k", "before"));
    fs::remove_all(data);

    // The first use after it, a lock, makes the folders and the file again.
    ASSERT_TRUE(suite->tryLock("a-lock"));
    EXPECT_EQ(suite->lookup("k").failure, "");
    EXPECT_EQ(suite->string("k"), std::nullopt);
    ASSERT_TRUE(suite->setString("k", "after"));
    const auto fresh = SQLiteDefaultsSuite::open(data / "suites" / "group.follow.sqlite");
    EXPECT_EQ(fresh, suite);
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A suite that let its file go and cannot open its path again belongs to no
// file: an opening of another path of the file it let go (here a hard link)
// gets a suite of that file, one that reads and writes it.
TEST(SuiteFollowsPath, ASuiteThatCannotOpenItsPathAgainIsNoOtherFilesSuite) {
    const test::ScratchDirectory dir;
    const fs::path file = dir.path() / "a" / "suite.sqlite";
    const fs::path link = dir.path() / "link.sqlite";
    fs::create_directories(file.parent_path());
    const auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->setString("k", "v"));
    fs::create_hard_link(file, link);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    fs::create_directory(file);  // no file can be opened there now

    EXPECT_NE(suite->lookup("k").failure, "");
    std::string problem;
    const auto linked = SQLiteDefaultsSuite::open(link, &problem);
    ASSERT_TRUE(linked) << problem;
    EXPECT_NE(linked, suite);
    ASSERT_TRUE(linked->setString("mine", "stored"));
    EXPECT_EQ(OtherConnection(link).get("mine"), "stored");
    // The path still names the suite it had.
    EXPECT_EQ(SQLiteDefaultsSuite::open(file), suite);
}

// A file moved away while its suite is open, and another process opening
// the path meanwhile (a new file there, the old -wal and -shm set aside):
// the suite's last change, in its log only, goes into its own file when it
// lets the file go, so the file moved away has it; and once moved back, the
// path's file holds it for every process, whether the suite let it go while
// it was away or still has it open with that log (which the next opening
// then takes back).
TEST(SuiteFollowsPath, AFileMovedAwayAndBackKeepsTheLastChangeOfItsLog) {
    for (const bool usedMeanwhile : {true, false}) {
        SCOPED_TRACE(usedMeanwhile ? "used while it was away" : "idle while it was away");
        const test::ScratchDirectory dir;
        const fs::path file = dir.path() / "suite.sqlite";
        const fs::path away = dir.path() / "away.sqlite";
        const auto suite = SQLiteDefaultsSuite::open(file);
        ASSERT_TRUE(suite);
        ASSERT_TRUE(suite->setString("k", "last"));
        fs::rename(file, away);
        test::ChildProcess other({DEFAULTS_WRITER_HELPER, "touch", file.string()});
        EXPECT_EQ(other.readLine(), std::optional<std::string>("closed"));
        EXPECT_EQ(other.wait(), 0);

        if (usedMeanwhile) {
            EXPECT_EQ(suite->lookup("k").failure, "");
            EXPECT_EQ(suite->string("k"), std::nullopt);  // the path's new file
            EXPECT_EQ(OtherConnection(away).get("k"), "last");
        }
        fs::rename(away, file);
        test::ChildProcess reader({DEFAULTS_WRITER_HELPER, "read", file.string(), "k"});
        EXPECT_EQ(reader.readLine(), std::optional<std::string>("last"));
        EXPECT_EQ(reader.wait(), 0);
        EXPECT_EQ(suite->string("k"), std::optional<std::string>("last"));
    }
}

// Where an opening cannot tell whose the -wal and -shm at the path are (the
// record beside them names another main file alone: an opening of that
// file stopped before it connected), it refuses them instead of pairing
// them with the file at the path, and leaves them as they are.
TEST(SuiteFollowsPath, CompanionsThatCannotBeToldToBeTheFilesOwnAreRefused) {
    const test::ScratchDirectory dir;
    const fs::path file = dir.path() / "suite.sqlite";
    { OtherConnection made(file); }
    std::ofstream(file.string() + "-companions") << "main 1 2\n";
    const fs::path wal = file.string() + "-wal";
    std::ofstream(wal) << "a log of another file";

    const SuiteOpening opened = SQLiteDefaultsSuite::opening(file);
    EXPECT_FALSE(opened.suite);
    EXPECT_TRUE(opened.passing);
    EXPECT_EQ(opened.problem, file.string() + ": the file was replaced or removed while in use, and the -wal and "
                                              "-shm beside it cannot be told to be its own; move them away to open it");
    EXPECT_EQ(fs::file_size(wal), std::string("a log of another file").size());
    fs::remove(wal);
    EXPECT_TRUE(SQLiteDefaultsSuite::opening(file).suite);
}

// How many descriptors of this process name `path`.
int openCount(const fs::path& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == path) ++count;
    }
    return count;
}

// A lock file removed while another holds it and this waits for it: the
// lock is the path's new file's, free at once.
TEST(SuiteFollowsPath, ALockFileRemovedDuringAWaitForItIsTakenOnThePathsFile) {
    const test::ScratchDirectory dir;
    const fs::path file = dir.path() / "suite.sqlite";
    const auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    const fs::path lockFile = file.string() + ".a-lock.lock";
    ASSERT_TRUE(suite->tryLock("a-lock"));
    // Another open file of it holds it, as another process does.
    const int other = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    std::string problem;
    std::unique_ptr<DefaultsLock> lock;
    std::thread waiter([&] { lock = suite->waitLock("a-lock", LockMode::exclusive, std::chrono::minutes(1), &problem); });
    // Removed once the waiter has it open.
    while (openCount(lockFile) < 2) std::this_thread::yield();
    fs::remove(lockFile);
    waiter.join();
    EXPECT_TRUE(lock) << problem;
    EXPECT_TRUE(heldElsewhere(lockFile));
    ::close(other);
}

// The steady clock the held-file rule reads, moved by the test.
struct ManualSteadyClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    ManualSteadyClock() {
        SQLiteDefaultsSuite::useClock([now = now] { return *now; });
    }
    ~ManualSteadyClock() {
        SQLiteDefaultsSuite::useClock([] { return std::chrono::steady_clock::now(); });
    }
};

TEST(SuiteFollowsPath, AFileHeldPastTheBusyTimeoutIsWaitedForOnceInABusyTimeout) {
    // Counts the connections' waits for a busy file.
    const test::FailingReads& layer = test::FailingReads::install();
    const test::ScratchDirectory dir;
    const fs::path file = dir.path() / "held.sqlite";
    ASSERT_TRUE(SQLiteDefaultsSuite::open(file));
    const ManualSteadyClock clock;

    test::ProcessGate release(dir.path() / "release");
    test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold-file", file.string(), release.path().string()});
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
    const int before = layer.sleeps();
    const SuiteOpening waited = SQLiteDefaultsSuite::opening(file);
    EXPECT_FALSE(waited.suite);
    EXPECT_TRUE(waited.passing);
    EXPECT_TRUE(waited.busy);
    EXPECT_EQ(waited.problem, file.string() + ": database is locked");
    EXPECT_GT(layer.sleeps(), before);

    // Within the busy timeout after it, an opening while the file is still
    // held fails the same way without waiting; once it is let go, one opens.
    *clock.now += SUITE_BUSY_TIMEOUT - std::chrono::milliseconds(1);
    const int waits = layer.sleeps();
    const SuiteOpening atOnce = SQLiteDefaultsSuite::opening(file);
    EXPECT_FALSE(atOnce.suite);
    EXPECT_TRUE(atOnce.busy);
    EXPECT_EQ(atOnce.problem, waited.problem);
    EXPECT_EQ(layer.sleeps(), waits);
    release.open();
    EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
    EXPECT_EQ(holder.wait(), 0);
    const SuiteOpening opened = SQLiteDefaultsSuite::opening(file);
    ASSERT_TRUE(opened.suite) << opened.problem;
    EXPECT_FALSE(opened.busy);
}

}  // namespace
}  // namespace horavo
