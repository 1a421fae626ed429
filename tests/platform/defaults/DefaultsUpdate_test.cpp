// update() is one read-modify-write: threads counting through it, each on
// its own connection to the same file or on one in-memory suite, lose no
// step. And the suite's named locks: one holder at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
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
    std::vector<std::shared_ptr<DefaultsSuite>> connections;
    for (int t = 0; t < THREADS; ++t) connections.push_back(SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite"));
    for (const auto& c : connections) ASSERT_TRUE(c);
    countTogether(connections);
    EXPECT_EQ(connections.front()->integer("count"), THREADS * STEPS);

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

TEST(DefaultsUpdate, ANamedLockHasOneHolderAtATime) {
    test::ScratchDirectory dir;
    auto file = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    auto other = SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite");
    auto memory = std::make_shared<InMemoryDefaultsSuite>();
    ASSERT_TRUE(file && other);
    for (DefaultsSuite* suite : std::vector<DefaultsSuite*>{file.get(), memory.get()}) {
        DefaultsSuite* second = suite == file.get() ? other.get() : suite;
        auto held = suite->tryLock("sender");
        ASSERT_TRUE(held);
        EXPECT_FALSE(second->tryLock("sender"));
        EXPECT_TRUE(second->tryLock("another"));
        held.reset();
        EXPECT_TRUE(second->tryLock("sender"));
    }
    EXPECT_FALSE(file->tryLock("../escape"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.lock"));
}

}  // namespace
}  // namespace horavo
