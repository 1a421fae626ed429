// A sign-in while the keyring is locked: the session of the signed-in account
// lives in the old plain copy in the defaults (an earlier version's, readable
// while the keychain is not), and the new session cannot be kept. The
// sign-in fails, the plain copy its save removed is put back, and the next
// tap still goes to the previous account; without that copy a tap says the
// keyring is locked. Its own program, since the collection stays locked for
// the rest of the session.

#include <gtest/gtest.h>

#include "kit/model/Codec.h"
#include "tests/kit/widgetdata/KeyringTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

TEST(SignInLockedKeyring, FailsAndLeavesThePreviousAccountsPlainCopyInPlace) {
    forgetEverything();
    ScratchDirectory dir;
    DevServerProcess a("a@example.com", dir.path() / "a.log");
    DevServerProcess b("b@example.com", dir.path() / "b.log");
    ASSERT_EQ(a.signIn().status, 0);
    const auto sessionA = CredentialStore::shared().load();
    ASSERT_TRUE(sessionA);
    const auto items = itemTimes(CredentialStore::shared().service);
    ASSERT_TRUE(items);

    ASSERT_TRUE(lockDefaultCollection());
    const std::string plain = JSONEncoder{}.encode(*sessionA);
    ASSERT_TRUE(AppGroup::defaults()->setData("horavo.session.fallback", std::string_view(plain)));

    const HostRun inB = b.signIn();
    EXPECT_EQ(inB.status, 1);
    const auto messages = messageLines(inB.output);
    ASSERT_EQ(messages.size(), 1u) << inB.output;
    EXPECT_NE(messages[0].find("The keychain did not keep the session (locked or unreachable); still signed in as before."),
              std::string::npos)
        << messages[0];

    // Exactly as before: the plain copy, the locked item, A's widget.
    EXPECT_EQ(AppGroup::defaults()->data("horavo.session.fallback"),
              std::optional<DefaultsData>(DefaultsData(plain.begin(), plain.end())));
    EXPECT_EQ(itemTimes(CredentialStore::shared().service), items);
    EXPECT_EQ(defaultCollectionLocked(), std::optional<bool>(true));
    const JSONValue entry = firstEntry(host({"snapshot", "HoravoTimer", "small"}));
    EXPECT_EQ(text(part(entry, "snapshot")["serverUrl"]), a.url);

    const HostRun tap = host({"run", "StartTaskIntent", "task=task-2"});
    ASSERT_EQ(tap.status, 0) << tap.output;
    EXPECT_EQ(a.timerRequests(), std::vector<std::string>{"/api/timer/switch task-2"});
    EXPECT_TRUE(b.timerRequests().empty());

    // Without the plain copy the session is only in the locked item: a tap
    // says so, and changes nothing.
    ASSERT_TRUE(AppGroup::defaults()->remove("horavo.session.fallback"));
    const HostRun locked = host({"run", "StartTaskIntent", "task=task-3"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(messageLines(locked.output),
              std::vector<std::string>{"horavo-widget-host: The keyring is locked; unlock it and tap again."});
    EXPECT_EQ(a.timerRequests().size(), 1u);
    EXPECT_EQ(itemTimes(CredentialStore::shared().service), items);
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
