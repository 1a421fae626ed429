// The app group's rules over explicit inputs.

#include <gtest/gtest.h>

#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/BuildSettings.h"
#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

const std::string builtIn(BuildSettings::appGroup);

TEST(AppGroupId, FirstSourceHoldingAValueDecides) {
    enum class Stored { absent, text, empty, integer };
    struct Case {
        Stored stored;
        const char* variable;
        std::string expected;
    };
    const std::string fromDefaults = "group.from.defaults";
    const std::string fromEnv = "group.from.env";
    const std::vector<Case> cases{
        {Stored::absent, nullptr, builtIn},
        {Stored::absent, "", builtIn},
        {Stored::absent, "group.from.env", fromEnv},
        {Stored::text, nullptr, fromDefaults},
        {Stored::text, "", fromDefaults},
        {Stored::text, "group.from.env", fromDefaults},
        // An empty text decides too: the built-in group, the variable unread.
        {Stored::empty, nullptr, builtIn},
        {Stored::empty, "", builtIn},
        {Stored::empty, "group.from.env", builtIn},
        // A value of another kind is no value.
        {Stored::integer, nullptr, builtIn},
        {Stored::integer, "", builtIn},
        {Stored::integer, "group.from.env", fromEnv},
    };
    for (const auto& c : cases) {
        InMemoryDefaultsSuite standard;
        if (c.stored == Stored::text) standard.setString(AppGroup::idDefaultsKey, fromDefaults);
        if (c.stored == Stored::empty) standard.setString(AppGroup::idDefaultsKey, "");
        if (c.stored == Stored::integer) standard.setInteger(AppGroup::idDefaultsKey, 7);
        EXPECT_EQ(AppGroup::idFrom(&standard, c.variable), c.expected)
            << "stored " << static_cast<int>(c.stored) << ", variable " << (c.variable ? c.variable : "(unset)");
    }
    // Standard defaults that could not be opened leave the variable.
    EXPECT_EQ(AppGroup::idFrom(nullptr, "group.from.env"), fromEnv);
    EXPECT_EQ(AppGroup::idFrom(nullptr, nullptr), builtIn);
}

TEST(AppGroupTeam, AnEmptySettingIsNoTeam) {
    EXPECT_EQ(AppGroup::teamIdentifierFrom(""), std::nullopt);
    EXPECT_EQ(AppGroup::teamIdentifierFrom("HORAVO"), std::optional<std::string>("HORAVO"));
    // The build's team decides whether the group is usable; never "".
    const auto team = AppGroup::signingTeamIdentifier();
    EXPECT_NE(team, std::optional<std::string>(""));
    EXPECT_EQ(AppGroup::isAvailable(), team.has_value());
    EXPECT_EQ(AppGroup::timerChangedNotification(), "app.horavo.timer-changed");
}

class AppGroupSuites : public ::testing::Test {
protected:
    horavo::test::ScratchDirectory scratch;
    horavo::test::ScopedEnv data{"XDG_DATA_HOME", scratch.path().c_str()};
    std::shared_ptr<DefaultsSuite> standard = std::make_shared<InMemoryDefaultsSuite>();
};

TEST_F(AppGroupSuites, WithoutATeamEverythingIsUngroupedAndStandard) {
    const std::optional<std::string> team = AppGroup::teamIdentifierFrom("");
    const bool available = team.has_value();
    EXPECT_FALSE(available);
    EXPECT_EQ(AppGroup::defaultsFrom(available, "group.app.test", standard), standard);
    const auto group = AppGroup::keychainGroupFrom(available, "group.app.test");
    EXPECT_EQ(group, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "horavo"));

    InMemoryKeychain keychain;
    CredentialStore store(AppGroup::defaultsFrom(available, "group.app.test", standard), group, keychain);
    store.save(StoredSession{"https://s", "t", "u", "e"});
    store.load();
    store.clear();
    ASSERT_FALSE(keychain.calls().empty());
    for (const auto& call : keychain.calls()) EXPECT_EQ(call.query.accessGroup, std::nullopt);
}

TEST_F(AppGroupSuites, AUsableGroupOpensItsOwnSuite) {
    auto suite = AppGroup::defaultsFrom(true, "group.app.test", standard);
    ASSERT_TRUE(suite);
    EXPECT_NE(suite, standard);
    auto* file = dynamic_cast<SQLiteDefaultsSuite*>(suite.get());
    ASSERT_NE(file, nullptr);
    // A suite of its own name, in this user's defaults directory.
    EXPECT_TRUE(file->file().string().starts_with((scratch.path() / "horavo").string())) << file->file();
    EXPECT_NE(file->file().filename().string().find("group.app.test"), std::string::npos) << file->file();
    EXPECT_EQ(AppGroup::keychainGroupFrom(true, "group.app.test"), std::optional<std::string>("group.app.test"));
}

TEST_F(AppGroupSuites, ASuiteThatCannotOpenFallsBack) {
    // Not one safe component: never opened, the standard suite is used, and
    // the keychain group still follows the identifier.
    EXPECT_EQ(AppGroup::defaultsFrom(true, "../group", standard), standard);
    EXPECT_EQ(AppGroup::keychainGroupFrom(true, "../group"), std::optional<std::string>("../group"));
    // No standard suite either: a suite in memory, never null.
    auto memory = AppGroup::defaultsFrom(false, "group.app.test", nullptr);
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->setString("k", "v"));
    EXPECT_EQ(memory->string("k"), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace horavo
