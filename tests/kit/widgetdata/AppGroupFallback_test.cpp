// When the group's suite can never be opened (a folder where its file
// belongs), the widgets use the standard suite, the choice says so and why,
// and another open of the standard suite gets that same connection, not a
// second one beside it.

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/widgetdata/AppGroup.h"
#include "platform/defaults/ReopeningDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(AppGroupFallback, TheStandardSuiteIsOneConnectionForEveryUser) {
    const test::ScratchDirectory data;
    const test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const test::ScopedEnv group("HORAVO_APP_GROUP", "group.test.fallback");
    std::filesystem::create_directories(data.path() / "horavo" / "suites" / "group.test.fallback.sqlite");
    if (!AppGroup::isAvailable()) GTEST_SKIP() << "this build has no signing team";

    const auto choice = AppGroup::defaultsChoice();
    EXPECT_EQ(choice.kind, AppGroup::DefaultsChoice::Kind::standard);
    EXPECT_EQ(choice.file, data.path() / "horavo" / "standard.sqlite");
    EXPECT_NE(choice.groupProblem.find("group.test.fallback.sqlite: Is a directory"), std::string::npos)
        << choice.groupProblem;
    // Every use of the process's suite goes to that one connection.
    ASSERT_TRUE(AppGroup::defaults()->setString("k", "v"));
    const auto standard = std::dynamic_pointer_cast<ReopeningDefaultsSuite>(AppGroup::defaults())->opened();
    EXPECT_EQ(openStandardDefaults(), standard);
    EXPECT_EQ(standard->string("k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace horavo
