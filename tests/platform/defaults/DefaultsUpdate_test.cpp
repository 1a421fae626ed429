// update() is one read-modify-write: threads counting through it, on one
// suite file's connection or on one in-memory suite, lose no step (other
// processes on the file: DefaultsProcess_test). And the suite's named locks:
// one holder at a time, and a reason when one cannot be taken.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

constexpr int THREADS = 4;
constexpr int STEPS = 100;

void countTogether(const std::vector<std::shared_ptr<DefaultsSuite>>& suites) {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            auto& suite = *suites[t % suites.size()];
            for (int i = 0; i < STEPS; ++i) {
                EXPECT_TRUE(suite.update("count", [](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
                    const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                    return DefaultsValue(std::int64_t{number ? *number + 1 : 1});
                }));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(DefaultsUpdate, ConcurrentUpdatesLoseNoStep) {
    test::ScratchDirectory dir;
    auto suite = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    ASSERT_TRUE(suite);
    countTogether({suite});
    EXPECT_EQ(suite->integer("count"), THREADS * STEPS);

    auto memory = std::make_shared<InMemoryDefaultsSuite>();
    countTogether({memory});
    EXPECT_EQ(memory->integer("count"), THREADS * STEPS);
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
    // A NaN is refused as by set(), and the old value stays.
    EXPECT_FALSE(suite->update("k", [](auto) { return std::optional<DefaultsValue>(DefaultsValue(std::nan(""))); }));
    EXPECT_EQ(suite->string("k"), "old");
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

    // A lock that cannot be taken for any other reason says why.
    std::filesystem::create_directory(dir.path() / "suite.sqlite.blocked.lock");
    std::string problem;
    EXPECT_FALSE(file->tryLock("blocked", &problem));
    EXPECT_NE(problem.find("suite.sqlite.blocked.lock: "), std::string::npos) << problem;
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
    problem.clear();
    EXPECT_FALSE(file->tryLock("../escape", &problem));
    EXPECT_NE(problem.find("cannot name a lock"), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(reached / "escape.lock"));
}

}  // namespace
}  // namespace horavo
