// With nowhere to keep the standard defaults, the shared defaults are a suite
// in memory for the life of the process, never null.

#include <gtest/gtest.h>

#include "kit/widgetdata/AppGroup.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(AppGroupWithoutHome, DefaultsLiveInMemory) {
    horavo::test::ScopedEnv home("HOME", nullptr);
    horavo::test::ScopedEnv data("XDG_DATA_HOME", nullptr);
    horavo::test::ScopedEnv group("HORAVO_APP_GROUP", nullptr);
    EXPECT_EQ(AppGroup::id(), "group.app.horavo");
    auto suite = AppGroup::defaults();
    ASSERT_TRUE(suite);
    EXPECT_TRUE(suite->setString("k", "v"));
    // The same suite every time, so what was written stays readable.
    EXPECT_EQ(AppGroup::defaults(), suite);
    EXPECT_EQ(AppGroup::defaults()->string("k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace horavo
