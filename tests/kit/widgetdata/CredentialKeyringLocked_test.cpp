// A locked keyring: the store reads nothing, writes nothing and never
// unlocks (which would prompt). Its own program, since the collection stays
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
    ASSERT_TRUE(test::lockDefaultCollection());
    ASSERT_EQ(test::defaultCollectionLocked(), std::optional<bool>(true));

    EXPECT_EQ(store.load(), std::nullopt);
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
