// A locked keyring: the store reads nothing, writes nothing, never unlocks
// (which would prompt) and tells a locked item from a missing one. Its own program, since the collection stays
// locked for the rest of the session.

#include <gtest/gtest.h>

#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/kit/widgetdata/KeyringTestSupport.h"
#include "tests/support/TestKeyring.h"

namespace horavo {
namespace {

TEST(CredentialKeyringLocked, LoadGivesNoneAndSaveChangesNothing) {
    auto defaults = std::make_shared<InMemoryDefaultsSuite>();
    const CredentialStore store(defaults, std::string("group.app.test"));
    const StoredSession saved{"https://time.example", "tok-before", "user-1", "a@example.com"};
    store.save(saved);
    ASSERT_EQ(store.load(), saved);
    const auto before = test::itemTimes(store.service);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 1u);

    ASSERT_EQ(test::defaultCollectionLocked(), std::optional<bool>(false));
    EXPECT_FALSE(store.locked());
    ASSERT_TRUE(test::lockDefaultCollection());
    ASSERT_EQ(test::defaultCollectionLocked(), std::optional<bool>(true));

    EXPECT_EQ(store.load(), std::nullopt);
    // Locked, not missing; an item that is not there is not locked.
    EXPECT_TRUE(store.locked());
    EXPECT_FALSE(secretServiceKeychain().isLocked(KeychainQuery{store.service + ".none", store.account, std::nullopt}));
    store.save(StoredSession{"https://time.example", "tok-after", "user-1", "a@example.com"});
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);

    // The one item is still there, unchanged, and nothing unlocked the keyring.
    EXPECT_EQ(test::itemTimes(store.service), before);
    EXPECT_EQ(test::defaultCollectionLocked(), std::optional<bool>(true));
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
