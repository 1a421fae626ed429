// The Secret Service keychain against a private gnome-keyring.

#include <gtest/gtest.h>

#include "platform/keychain/Keychain.h"
#include "tests/support/TestKeyring.h"

namespace horavo {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Same service and account as grouped, so the group alone has to keep the two items apart.
const KeychainQuery ungrouped{"app.test.service", "default", std::nullopt};
const KeychainQuery grouped{"app.test.service", "default", std::string("group.app.test")};

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    // The keychain outlives the fixture, and its items would too. Without this, a test that starts
    // by expecting no item could find one from an earlier test. Items already removed by the test
    // are removed again here, so removing a missing item has to be harmless.
    void TearDown() override {
        keychain.remove(ungrouped);
        keychain.remove(grouped);
    }
    Keychain& keychain = secretServiceKeychain();
};

TEST_F(SecretServiceKeychainTest, AddsReadsReplacesAndRemoves) {
    EXPECT_EQ(keychain.copyData(ungrouped), std::nullopt);
    // A missing item does not count as locked.
    EXPECT_FALSE(keychain.isLocked(ungrouped));
    ASSERT_TRUE(keychain.add(ungrouped, bytes("first")));
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("first"));
    EXPECT_FALSE(keychain.isLocked(ungrouped));
    ASSERT_TRUE(keychain.add(ungrouped, bytes("second")));
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("second"));

    // Bytes travel as they are, NUL and non-UTF-8 included.
    const std::vector<std::uint8_t> binary{0x00, 0xff, 0x80, 0x0a, 0x00};
    // Handling this as a C string would stop at the leading NUL and store nothing; the trailing
    // NUL checks that the length is kept as well.
    ASSERT_TRUE(keychain.add(ungrouped, binary));
    EXPECT_EQ(keychain.copyData(ungrouped), binary);

    keychain.remove(ungrouped);
    EXPECT_EQ(keychain.copyData(ungrouped), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, GroupedAndUngroupedItemsStayApart) {
    ASSERT_TRUE(keychain.add(grouped, bytes("grouped")));
    // The grouped item is added first on purpose. A Secret Service search also returns items that
    // have more attributes than were asked for, so a search by service and account alone would
    // find it here.
    EXPECT_EQ(keychain.copyData(ungrouped), std::nullopt);
    ASSERT_TRUE(keychain.add(ungrouped, bytes("ungrouped")));
    EXPECT_EQ(keychain.copyData(grouped), bytes("grouped"));
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("ungrouped"));
    // An empty group is the ungrouped item.
    EXPECT_EQ(keychain.copyData(KeychainQuery{ungrouped.service, ungrouped.account, std::string()}),
              bytes("ungrouped"));

    // Removal must be as exact as reading, or this would take the grouped item along.
    keychain.remove(ungrouped);
    EXPECT_EQ(keychain.copyData(ungrouped), std::nullopt);
    EXPECT_EQ(keychain.copyData(grouped), bytes("grouped"));
    keychain.remove(grouped);
    EXPECT_EQ(keychain.copyData(grouped), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, AttributeTextsWithNulNameNoItem) {
    // The length 18 is the 16 characters of the service name, the NUL and the "x". Without it the
    // string would end at the NUL and equal the service of ungrouped.
    const KeychainQuery odd{std::string("app.test.service\0x", 18), "default", std::nullopt};
    ASSERT_TRUE(keychain.add(ungrouped, bytes("kept")));
    EXPECT_FALSE(keychain.add(odd, bytes("x")));
    EXPECT_EQ(keychain.copyData(odd), std::nullopt);
    // Cut at its NUL, this query would name the ungrouped item and delete "kept".
    keychain.remove(odd);
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("kept"));
}

}  // namespace
}  // namespace horavo

// The tests need a keyring around them, so this program has its own main, and the helper's result
// becomes the exit code.
int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
