// The in-memory keychain matches items the way the Secret Service one does
// and records every call, so stores can be tested on it.

#include <gtest/gtest.h>

#include "platform/keychain/InMemoryKeychain.h"

namespace horavo {
namespace {

using Op = InMemoryKeychain::Operation;

// Copies the characters without a terminating NUL, so "x" becomes a single byte.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

const KeychainQuery ungrouped{"svc", "acct", std::nullopt};
// Differs from ungrouped only in that the optional holds a string, an empty one. Both must address
// the same item.
const KeychainQuery emptyGroup{"svc", "acct", std::string()};
const KeychainQuery grouped{"svc", "acct", std::string("group.a")};
const KeychainQuery otherGroup{"svc", "acct", std::string("group.b")};

TEST(InMemoryKeychain, GroupedAndUngroupedItemsAreApartAndAnEmptyGroupIsNone) {
    InMemoryKeychain keychain;
    ASSERT_TRUE(keychain.add(ungrouped, bytes("plain")));
    ASSERT_TRUE(keychain.add(grouped, bytes("in a")));
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("plain"));
    EXPECT_EQ(keychain.copyData(emptyGroup), bytes("plain"));
    EXPECT_EQ(keychain.copyData(grouped), bytes("in a"));
    EXPECT_EQ(keychain.copyData(otherGroup), std::nullopt);
    EXPECT_EQ(keychain.copyData(KeychainQuery{"svc", "other", std::nullopt}), std::nullopt);

    // An add replaces exactly its own item.
    ASSERT_TRUE(keychain.add(emptyGroup, bytes("replaced")));
    // Three adds leave two items, because the third went through emptyGroup and overwrote "plain"
    // in place.
    EXPECT_EQ(keychain.itemCount(), 2u);
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("replaced"));

    keychain.remove(ungrouped);
    EXPECT_EQ(keychain.copyData(ungrouped), std::nullopt);
    EXPECT_EQ(keychain.copyData(grouped), bytes("in a"));
}

TEST(InMemoryKeychain, RecordsEveryCallInOrder) {
    InMemoryKeychain keychain;
    // Nothing is stored yet, so this read finds no item, and the remove below has nothing to
    // delete. Both are recorded all the same, each with the query it was given.
    keychain.copyData(grouped);
    keychain.add(ungrouped, bytes("x"));
    keychain.remove(grouped);
    const std::vector<InMemoryKeychain::Call> expected{
        {Op::copyData, grouped}, {Op::add, ungrouped}, {Op::remove, grouped}};
    EXPECT_EQ(keychain.calls(), expected);
    keychain.clearCalls();
    EXPECT_TRUE(keychain.calls().empty());
}

TEST(InMemoryKeychain, FailingAddsAndALockedKeychain) {
    InMemoryKeychain keychain;
    keychain.setFailAddsForGroup(std::string("group.a"));
    EXPECT_FALSE(keychain.add(grouped, bytes("x")));
    EXPECT_TRUE(keychain.add(otherGroup, bytes("y")));
    EXPECT_TRUE(keychain.add(ungrouped, bytes("z")));

    // Here nullopt selects the ungrouped item; it does not switch failing off, which is why
    // stopFailingGroupAdds exists. The setting holds one choice at a time, so adds to group.a work
    // again.
    keychain.setFailAddsForGroup(std::nullopt);  // now the ungrouped item fails
    EXPECT_FALSE(keychain.add(emptyGroup, bytes("w")));
    EXPECT_TRUE(keychain.add(grouped, bytes("x")));

    keychain.stopFailingGroupAdds();
    EXPECT_TRUE(keychain.add(ungrouped, bytes("z")));

    // Hits otherGroup too, which neither group setting had picked.
    keychain.setFailAllAdds(true);
    EXPECT_FALSE(keychain.add(otherGroup, bytes("v")));
    keychain.setFailAllAdds(false);

    EXPECT_FALSE(keychain.isLocked(grouped));
    keychain.setLocked(true);
    // A locked item reads like a missing one. isLocked tells them apart: true for the stored item,
    // false for one that was not added.
    EXPECT_EQ(keychain.copyData(grouped), std::nullopt);
    EXPECT_TRUE(keychain.isLocked(grouped));
    EXPECT_FALSE(keychain.isLocked(KeychainQuery{"svc", "new", std::nullopt}));
    EXPECT_FALSE(keychain.add(KeychainQuery{"svc", "new", std::nullopt}, bytes("n")));
    // Has no effect while locked, as the read of "x" after unlocking shows.
    keychain.remove(grouped);
    keychain.setLocked(false);
    // What remains comes from the successful adds: "x", "z" and "y". The refused "w", "v" and "n"
    // replaced nothing.
    EXPECT_EQ(keychain.copyData(grouped), bytes("x"));
    EXPECT_EQ(keychain.copyData(ungrouped), bytes("z"));
    EXPECT_EQ(keychain.copyData(otherGroup), bytes("y"));
}

}  // namespace
}  // namespace horavo
