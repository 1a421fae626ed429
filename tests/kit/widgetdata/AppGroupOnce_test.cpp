// The process-wide app-group values are worked out once, on first use, even
// when several threads make that first use together.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "kit/widgetdata/AppGroup.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

// The group must not have been asked for earlier in the same process, since a value already
// settled would hide the "group.first" set here.
TEST(AppGroupOnce, TheFirstUseDecidesForTheProcess) {
    horavo::test::ScratchDirectory scratch;
    horavo::test::ScopedEnv home("HOME", scratch.path().c_str());
    horavo::test::ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").c_str());
    horavo::test::ScopedEnv group("HORAVO_APP_GROUP", "group.first");

    constexpr int threads = 8;
    // The count equals the number of workers, so each waits until the eighth arrives and all are
    // released together; with fewer workers they would wait forever.
    std::latch start(threads);
    // Sized before the threads start, so each worker writes only its own element and needs no
    // lock.
    std::vector<std::string> ids(threads);
    std::vector<std::shared_ptr<DefaultsSuite>> suites(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            ids[i] = AppGroup::id();
            suites[i] = AppGroup::defaults();
        });
    // Joining first makes the workers' writes visible to the checks below.
    for (auto& worker : workers) worker.join();
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(ids[i], "group.first");
        EXPECT_EQ(suites[i], suites[0]);
    }
    // Eight null pointers would also have compared equal above.
    ASSERT_TRUE(suites[0]);

    horavo::test::ScopedEnv changed("HORAVO_APP_GROUP", "group.second");
    EXPECT_EQ(AppGroup::id(), "group.first");
    EXPECT_EQ(AppGroup::keychainGroup(), std::optional<std::string>("group.first"));
    EXPECT_EQ(AppGroup::defaults(), suites[0]);
}

}  // namespace
}  // namespace horavo
