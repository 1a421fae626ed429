// update() is one read-modify-write: threads counting through it, on one
// suite file's connection or on one in-memory suite, lose no step (other
// processes on the file: DefaultsProcess_test); a failed one says why, and a
// change that uses its own suite fails at once. And the suite's named locks:
// one exclusive holder or many shared ones at a time, a bounded wait for
// them, and a reason when one cannot be taken.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/CountingDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using std::chrono::milliseconds;

constexpr int THREADS = 4;
constexpr int ROUNDS = 25;
constexpr int STEPS = 4;  // of each thread in a round

// The threads count together, round after round, a few updates each per
// round: no update waits for more than the few of the others' in its round.
// Every count from 0 up must have been read by exactly one update.
void countTogether(DefaultsSuite& suite) {
    std::vector<std::vector<std::int64_t>> readBy(THREADS);
    std::barrier meet(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                meet.arrive_and_wait();
                for (int i = 0; i < STEPS; ++i) {
                    std::int64_t read = 0;
                    std::string problem;
                    const bool counted = suite.update("count", [&](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
                        const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                        read = number ? *number : 0;
                        return DefaultsValue(read + 1);
                    }, &problem);
                    EXPECT_TRUE(counted) << problem;
                    if (counted) readBy[t].push_back(read);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    constexpr int TOTAL = THREADS * ROUNDS * STEPS;
    EXPECT_EQ(suite.integer("count"), TOTAL);
    std::vector<std::int64_t> all;
    for (const auto& read : readBy) all.insert(all.end(), read.begin(), read.end());
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> expected(TOTAL);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
}

TEST(DefaultsUpdate, ConcurrentUpdatesLoseNoStep) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    ASSERT_TRUE(suite);
    countTogether(*suite);

    InMemoryDefaultsSuite memory;
    countTogether(memory);
}

TEST(DefaultsUpdate, AChangeThatAnswersNoneWritesNothing) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->setString("k", "old"));
    EXPECT_TRUE(suite->update("k", [](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
        EXPECT_EQ(value, DefaultsValue(std::string("old")));
        return std::nullopt;
    }));
    EXPECT_EQ(suite->string("k"), "old");
    // A NaN is refused as by set(), says so, and the old value stays.
    std::string problem;
    EXPECT_FALSE(suite->update("k", [](auto) { return std::optional<DefaultsValue>(DefaultsValue(std::nan(""))); },
                               &problem));
    EXPECT_EQ(problem, "a NaN double cannot be stored");
    EXPECT_EQ(suite->string("k"), "old");
}

// The suites a change may try to use from inside itself: every kind of suite
// refuses a nested update at once; the file-backed and in-memory ones also
// read none and write nothing there.
struct NestedCase {
    const char* name;
    std::function<std::shared_ptr<DefaultsSuite>(const std::filesystem::path&)> make;
    bool guardsReadsAndWrites;
    friend void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }
};

class NestedUse : public ::testing::TestWithParam<NestedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Suites, NestedUse,
    ::testing::Values(
        NestedCase{"SQLite", [](const auto& dir) { return SQLiteDefaultsSuite::open(dir / "suite.sqlite"); }, true},
        NestedCase{"InMemory", [](const auto&) { return std::make_shared<InMemoryDefaultsSuite>(); }, true},
        NestedCase{"Default", [](const auto&) { return std::make_shared<test::CountingDefaultsSuite>(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `work` on a thread of its own. One that has not ended after a minute
// waits for itself and never will: the test program stops there, rather than
// hang until the test runner's time is up.
void endsWithoutWaitingForItself(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto ended = task.get_future();
    std::thread runner(std::move(task));
    if (ended.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        std::fprintf(stderr, "a change that uses its own suite waits for itself\n");
        std::abort();
    }
    runner.join();
    ended.get();
}

TEST_P(NestedUse, AChangeThatUsesItsOwnSuiteFailsAtOnce) {
    test::ScratchDirectory dir;
    auto suite = GetParam().make(dir.path());
    ASSERT_TRUE(suite && suite->setString("k", "before"));
    auto other = SQLiteDefaultsSuite::open(dir.path() / "other.sqlite");
    ASSERT_TRUE(other);
    bool nestedUpdate = true;
    std::string nestedProblem;
    std::optional<DefaultsValue> nestedRead;
    bool nestedWrite = true;
    bool otherUpdate = false;
    std::string problem = "untouched";
    endsWithoutWaitingForItself([&] {
        EXPECT_TRUE(suite->update("k", [&](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
            nestedUpdate = suite->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("nested")); },
                                         &nestedProblem);
            nestedRead = suite->value("k");
            nestedWrite = suite->setString("other key", "nested");
            // Another suite is no use of its own.
            otherUpdate = other->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("other")); });
            return value;
        }, &problem));
    });
    EXPECT_FALSE(nestedUpdate);
    EXPECT_EQ(nestedProblem, "the suite was used from inside its own change");
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(otherUpdate);
    if (GetParam().guardsReadsAndWrites) {
        EXPECT_FALSE(nestedRead);
        EXPECT_FALSE(nestedWrite);
        EXPECT_FALSE(suite->value("other key"));
    }
    EXPECT_EQ(suite->string("k"), "before");
    // And the suite is whole afterwards.
    EXPECT_TRUE(suite->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("after")); }));
    EXPECT_EQ(suite->string("k"), "after");
}

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return static_cast<std::uintmax_t>(st.st_size);
}

// A write the disk takes no more of, as a full disk gives it: shown with a
// limit on the size of the files this process writes, at the size the log
// of the suite has now. The update answers false in SQLite's words, and the
// old value stays.
TEST(DefaultsUpdate, AWriteTheDiskRefusesSaysWhy) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite && suite->setString("k", "before"));
    const std::string big(256 * 1024, 'x');

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit full = limit;
    full.rlim_cur = sizeOf(file.string() + "-wal");
    // No output of the test's own until the limit is lifted again.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    std::string problem;
    const bool updated = suite->update("k", [&](auto) { return std::optional<DefaultsValue>(big); }, &problem);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(updated);
    const std::string disk = sqlite3_errstr(SQLITE_IOERR);
    const std::string fullDisk = sqlite3_errstr(SQLITE_FULL);
    EXPECT_TRUE(problem == disk || problem == fullDisk) << problem;
    EXPECT_EQ(suite->string("k"), "before");
    EXPECT_TRUE(suite->update("k", [&](auto) { return std::optional<DefaultsValue>(big); }, &problem)) << problem;
    EXPECT_EQ(suite->string("k"), big);
}

// The lowest descriptor number free now: the limit at which this process
// can open no more files.
rlim_t descriptorsInUse() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

TEST(DefaultsUpdate, ANamedLockHasOneHolderAtATime) {
    test::ScratchDirectory dir;
    auto file = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    ASSERT_TRUE(file);
    auto memory = std::make_shared<InMemoryDefaultsSuite>();
    for (DefaultsSuite* suite : std::vector<DefaultsSuite*>{file.get(), memory.get()}) {
        std::string problem = "untouched";
        auto held = suite->tryLock("sender", &problem);
        ASSERT_TRUE(held);
        EXPECT_EQ(problem, "");
        // Held by another handle: no problem to tell.
        problem = "untouched";
        EXPECT_FALSE(suite->tryLock("sender", &problem));
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(suite->tryLock("another"));
        held.reset();
        EXPECT_TRUE(suite->tryLock("sender"));
    }

    // A lock that cannot be taken for any other reason says why, and is not
    // waited for.
    std::filesystem::create_directory(dir.path() / "suite.sqlite.blocked.lock");
    std::string problem;
    EXPECT_FALSE(file->tryLock("blocked", &problem));
    EXPECT_NE(problem.find("suite.sqlite.blocked.lock: "), std::string::npos) << problem;
    for (const auto mode : {LockMode::shared, LockMode::exclusive}) {
        problem.clear();
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(file->waitLock("blocked", mode, std::chrono::minutes(1), &problem));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::minutes(1)) << "it waited";
        EXPECT_NE(problem.find("suite.sqlite.blocked.lock: "), std::string::npos) << problem;
    }
    {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit crowded = limit;
        crowded.rlim_cur = descriptorsInUse();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &crowded), 0);
        problem.clear();
        auto lock = file->tryLock("crowded", &problem);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        EXPECT_FALSE(lock);
        EXPECT_NE(problem.find(std::strerror(EMFILE)), std::string::npos) << problem;
    }

    // A name that leaves the suite's folder is refused, not tried: the
    // folder the lock file would land in exists.
    const auto reached = dir.path() / "suite.sqlite...";
    std::filesystem::create_directory(reached);
    for (DefaultsSuite* suite : std::vector<DefaultsSuite*>{file.get(), memory.get()}) {
        problem.clear();
        EXPECT_FALSE(suite->tryLock("../escape", &problem));
        EXPECT_EQ(problem, "\"../escape\" cannot name a lock");
        for (const auto mode : {LockMode::shared, LockMode::exclusive}) {
            problem.clear();
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_FALSE(suite->waitLock("../escape", mode, std::chrono::minutes(1), &problem));
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::minutes(1)) << "it waited";
            EXPECT_EQ(problem, "\"../escape\" cannot name a lock");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(reached / "escape.lock"));
}

// The named locks of one process, on a suite file (a lock file each, flock
// on a descriptor of each handle's own) and on a suite without one.
class NamedLocks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) suite_ = SQLiteDefaultsSuite::open(dir_.path() / "suite.sqlite");
        else suite_ = std::make_shared<InMemoryDefaultsSuite>();
        ASSERT_TRUE(suite_);
    }

    // A way to take the lock "switch", without waiting.
    struct Way {
        const char* name;
        std::function<std::unique_ptr<DefaultsLock>(DefaultsSuite&)> take;
    };
    static std::vector<Way> ways() {
        return {
            {"tryLock", [](DefaultsSuite& suite) { return suite.tryLock("switch"); }},
            {"shared", [](DefaultsSuite& suite) { return suite.waitLock("switch", LockMode::shared, milliseconds(0)); }},
            {"exclusive",
             [](DefaultsSuite& suite) { return suite.waitLock("switch", LockMode::exclusive, milliseconds(0)); }},
        };
    }

    test::ScratchDirectory dir_;
    std::shared_ptr<DefaultsSuite> suite_;
};

INSTANTIATE_TEST_SUITE_P(Suites, NamedLocks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SQLite" : "InMemory"; });

TEST_P(NamedLocks, SharedHoldersCoexistAndAnExclusiveOneExcludesAll) {
    for (const auto& held : ways()) {
        for (const auto& asked : ways()) {
            SCOPED_TRACE(std::string(held.name) + " held, " + asked.name + " asked");
            auto first = held.take(*suite_);
            ASSERT_TRUE(first);
            const bool coexist = std::string_view(held.name) == "shared" && std::string_view(asked.name) == "shared";
            EXPECT_EQ(asked.take(*suite_) != nullptr, coexist);
            // Another name is another lock.
            EXPECT_TRUE(suite_->waitLock("other", LockMode::exclusive, milliseconds(0)));
        }
    }
    // An exclusive holder comes in only when the last shared one has gone.
    auto one = suite_->waitLock("switch", LockMode::shared, milliseconds(0));
    auto two = suite_->waitLock("switch", LockMode::shared, milliseconds(0));
    ASSERT_TRUE(one && two);
    one.reset();
    EXPECT_FALSE(suite_->tryLock("switch"));
    two.reset();
    EXPECT_TRUE(suite_->tryLock("switch"));
}

// The holder lets go only after the waiting thread has said it waits; the
// wait itself is bounded generously.
TEST_P(NamedLocks, AWaitEndsWhenTheHolderLetsGo) {
    const struct {
        const char* held;
        LockMode waited;
    } cases[] = {{"tryLock", LockMode::shared}, {"exclusive", LockMode::exclusive}, {"shared", LockMode::exclusive}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " held");
        const auto all = ways();
        const auto way = std::find_if(all.begin(), all.end(), [&](const Way& w) { return std::string_view(w.name) == c.held; });
        auto held = way->take(*suite_);
        ASSERT_TRUE(held);
        std::promise<void> waiting;
        std::unique_ptr<DefaultsLock> got;
        std::string problem = "untouched";
        std::thread waiter([&] {
            // Held still: the wait below starts from a lock that is taken.
            EXPECT_FALSE(suite_->waitLock("switch", c.waited, milliseconds(0)));
            waiting.set_value();
            got = suite_->waitLock("switch", c.waited, std::chrono::minutes(1), &problem);
        });
        waiting.get_future().wait();
        held.reset();
        waiter.join();
        EXPECT_TRUE(got);
        EXPECT_EQ(problem, "");
        got.reset();
        EXPECT_TRUE(suite_->tryLock("switch"));
    }
}

TEST_P(NamedLocks, AWaitRunsOutWhileTheHolderKeepsIt) {
    auto held = suite_->waitLock("switch", LockMode::exclusive, milliseconds(0));
    ASSERT_TRUE(held);
    for (const auto mode : {LockMode::shared, LockMode::exclusive}) {
        std::string problem = "untouched";
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(suite_->waitLock("switch", mode, milliseconds(50), &problem));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, milliseconds(50)) << "it did not wait";
        EXPECT_EQ(problem, "");  // held elsewhere is no problem
    }
    held.reset();
    EXPECT_TRUE(suite_->waitLock("switch", LockMode::shared, milliseconds(50)));
}

}  // namespace
}  // namespace horavo
