// When the group's suite cannot be opened (a folder where its file belongs),
// the widgets use the standard suite, and the host's check opening it again
// gets that same connection, not a second one beside it.

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/widgetdata/AppGroup.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(AppGroupFallback, TheStandardSuiteIsOneConnectionForEveryUser) {
    const test::ScratchDirectory data;
    const test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const test::ScopedEnv group("HORAVO_APP_GROUP", "group.test.fallback");
    std::filesystem::create_directories(data.path() / "horavo" / "suites" / "group.test.fallback.sqlite");
    if (!AppGroup::isAvailable()) GTEST_SKIP() << "this build has no signing team";

    const auto suite = AppGroup::defaults();
    const auto* file = dynamic_cast<const SQLiteDefaultsSuite*>(suite.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), data.path() / "horavo" / "standard.sqlite");
    // As the host's check of the shared store opens them.
    std::string problem;
    EXPECT_FALSE(openDefaultsSuite(AppGroup::id(), &problem));
    EXPECT_NE(problem.find("group.test.fallback.sqlite"), std::string::npos) << problem;
    EXPECT_EQ(openStandardDefaults(), suite);
}

}  // namespace
}  // namespace horavo
