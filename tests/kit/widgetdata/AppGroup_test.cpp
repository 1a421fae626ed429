// The app group's rules over explicit inputs.

#include <gtest/gtest.h>

#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/BuildSettings.h"
#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "platform/defaults/ReopeningDefaultsSuite.h"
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
    SuiteOpening standardOpened{standard, "", false};
};

TEST_F(AppGroupSuites, WithoutATeamEverythingIsUngroupedAndStandard) {
    const std::optional<std::string> team = AppGroup::teamIdentifierFrom("");
    const bool available = team.has_value();
    EXPECT_FALSE(available);
    const auto choice = AppGroup::defaultsFrom(available, SuiteOpening{}, standardOpened);
    EXPECT_EQ(choice.suite, standard);
    EXPECT_EQ(choice.kind, AppGroup::DefaultsChoice::Kind::standard);
    EXPECT_EQ(choice.groupProblem, "");
    const auto group = AppGroup::keychainGroupFrom(available, "group.app.test");
    EXPECT_EQ(group, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "horavo"));

    InMemoryKeychain keychain;
    CredentialStore store(choice.suite, group, keychain);
    store.save(StoredSession{"https://s", "t", "u", "e"});
    store.load();
    store.clear();
    ASSERT_FALSE(keychain.calls().empty());
    for (const auto& call : keychain.calls()) EXPECT_EQ(call.query.accessGroup, std::nullopt);
}

TEST_F(AppGroupSuites, AUsableGroupOpensItsOwnSuite) {
    const auto choice = AppGroup::defaultsFrom(true, openNamedSuite("group.app.test"), standardOpened);
    EXPECT_EQ(choice.kind, AppGroup::DefaultsChoice::Kind::group);
    auto* file = dynamic_cast<SQLiteDefaultsSuite*>(choice.suite.get());
    ASSERT_NE(file, nullptr);
    // A suite of its own name, in this user's defaults directory.
    EXPECT_TRUE(file->file().string().starts_with((scratch.path() / "horavo").string())) << file->file();
    EXPECT_NE(file->file().filename().string().find("group.app.test"), std::string::npos) << file->file();
    EXPECT_EQ(choice.file, file->file());
    EXPECT_EQ(AppGroup::keychainGroupFrom(true, "group.app.test"), std::optional<std::string>("group.app.test"));
}

// The standard suite stands in only for a group's file that can never be
// used; a failure that may pass leaves nothing opened, with its reason.
TEST_F(AppGroupSuites, OnlyALastingFailureLetsAnotherSuiteStandIn) {
    using Kind = AppGroup::DefaultsChoice::Kind;
    const SuiteOpening lasting{nullptr, "/g.sqlite: Is a directory", false};
    const SuiteOpening passing{nullptr, "/g.sqlite: disk I/O error", true};
    const SuiteOpening standardLasting{nullptr, "/d: not a folder", false};
    const SuiteOpening standardPassing{nullptr, "/d/standard.sqlite: out of memory", true};
    struct Case {
        const char* name;
        SuiteOpening group;
        SuiteOpening standard;
        Kind kind;
        std::string failure;  // what every use of an unopened suite says
    };
    const std::vector<Case> cases{
        {"a lasting failure", lasting, standardOpened, Kind::standard, ""},
        {"a passing failure", passing, standardOpened, Kind::unopened, passing.problem},
        {"a passing failure, no standard suite", passing, standardLasting, Kind::unopened, passing.problem},
        {"a lasting failure, the standard suite's passes", lasting, standardPassing, Kind::unopened,
         standardPassing.problem},
        {"neither can ever open", lasting, standardLasting, Kind::memory, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = AppGroup::defaultsFrom(true, c.group, c.standard);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.groupProblem, c.group.problem);
        EXPECT_EQ(choice.suite == standard, c.kind == Kind::standard);
        // Nothing stands in for a suite not opened this time.
        EXPECT_EQ(choice.suite == nullptr, c.kind == Kind::unopened);
        if (c.kind == Kind::memory) {
            EXPECT_TRUE(choice.suite->setString("k", "v"));
            EXPECT_EQ(choice.suite->string("k"), std::optional<std::string>("v"));
        }
        if (c.kind == Kind::unopened) {
            EXPECT_EQ(choice.problem(), c.failure);
        }
    }
}

TEST_F(AppGroupSuites, ASuiteThatCannotOpenFallsBack) {
    // Not one safe component: never opened, the standard suite is used, and
    // the keychain group still follows the identifier.
    EXPECT_EQ(AppGroup::defaultsFrom(true, openNamedSuite("../group"), standardOpened).suite, standard);
    EXPECT_EQ(AppGroup::keychainGroupFrom(true, "../group"), std::optional<std::string>("../group"));
    // No standard suite either: a suite in memory, never null.
    auto memory = AppGroup::defaultsFrom(false, SuiteOpening{}, SuiteOpening{nullptr, "no HOME", false}).suite;
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->setString("k", "v"));
    EXPECT_EQ(memory->string("k"), std::optional<std::string>("v"));
}

// A group named in the standard suite that cannot be read is not known:
// the environment's stands in for the id, and the reason is said.
TEST(AppGroupIdRead, AFailedReadOfTheNameIsSaid) {
    const ReopeningDefaultsSuite standard([] { return SuiteOpening{nullptr, "disk I/O error", true}; });
    std::string problem;
    EXPECT_EQ(AppGroup::idFrom(&standard, "group.from.env", &problem), "group.from.env");
    EXPECT_EQ(problem, "disk I/O error");
    InMemoryDefaultsSuite readable;
    problem.clear();
    EXPECT_EQ(AppGroup::idFrom(&readable, "group.from.env", &problem), "group.from.env");
    EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace horavo
