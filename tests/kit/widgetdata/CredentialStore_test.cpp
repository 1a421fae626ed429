// The credential store's attempts, in order, on an in-memory keychain and
// defaults suite.

#include <gtest/gtest.h>

#include <functional>

#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "tests/support/ForwardingDefaultsSuite.h"

namespace horavo {
namespace {

using Op = InMemoryKeychain::Operation;
using Call = InMemoryKeychain::Call;

const std::string group = "group.app.test";
// The two sessions differ in all four fields, so comparing a loaded session tells which stored
// copy it came from.
const StoredSession session{"https://time.example", "tok-123", "user-1", "a@example.com"};
const StoredSession older{"https://old.example", "tok-old", "user-0", "old@example.com"};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
// Items are compared as exact bytes, so the encoder's key order matters here;
// SessionJSONNeedsAllFourTexts pins that order.
std::vector<std::uint8_t> json(const StoredSession& s) { return bytes(JSONEncoder{}.encode(s)); }

KeychainQuery query(std::optional<std::string> accessGroup) {
    // Service and account are written out rather than taken from the store, so changing either
    // name there makes the expected calls differ.
    return KeychainQuery{"app.horavo.session", "default", std::move(accessGroup)};
}
// Built from `group` during static initialization, which runs in order of definition within a
// file, so `group` has to stay above this line.
const KeychainQuery groupedQuery = query(group);
const KeychainQuery ungroupedQuery = query(std::nullopt);

class CredentialStoreTest : public ::testing::Test {
protected:
    CredentialStore store(std::optional<std::string> accessGroup) {
        // The store works on the fixture's own keychain, not on a copy: tests lock it or remove
        // items after the store is built, and read its calls afterwards.
        return CredentialStore(defaults, std::move(accessGroup), keychain);
    }
    // A failed ASSERT leaves only this helper; the calling test carries on.
    void putFallback(std::string_view text) { ASSERT_TRUE(defaults->setData("horavo.session.fallback", text)); }
    bool hasFallback() const { return defaults->value("horavo.session.fallback").has_value(); }

    std::shared_ptr<DefaultsSuite> defaults = std::make_shared<InMemoryDefaultsSuite>();
    InMemoryKeychain keychain;
};

TEST_F(CredentialStoreTest, Configuration) {
    const CredentialStore s(defaults, group, keychain);
    EXPECT_EQ(s.service, "app.horavo.session");
    EXPECT_EQ(s.account, "default");
    EXPECT_EQ(s.fallbackKey, "horavo.session.fallback");
    EXPECT_EQ(s.defaults, defaults);
    EXPECT_EQ(s.accessGroup, std::optional<std::string>(group));
}

TEST_F(CredentialStoreTest, SessionJSONNeedsAllFourTexts) {
    EXPECT_EQ(JSONEncoder{}.encode(session),
              R"({"server":"https://time.example","token":"tok-123","userId":"user-1","email":"a@example.com"})");
    // In turn: a missing key, a null, a number where text belongs, an array instead of an object,
    // and text that is not JSON. Each has to throw, since load() relies on a failed decode to pass
    // over an unusable item.
    for (const char* bad : {R"({"server":"s","token":"t","userId":"u"})",
                            R"({"server":"s","token":"t","userId":"u","email":null})",
                            R"({"server":"s","token":"t","userId":7,"email":"e"})", "[]", "not json"})
        EXPECT_ANY_THROW(JSONDecoder{}.decode<StoredSession>(std::string_view(bad))) << bad;
    // Decoding goes by key name: another order is accepted and an unknown key is ignored.
    EXPECT_EQ(JSONDecoder{}.decode<StoredSession>(
                  std::string_view(R"({"email":"e","userId":"u","token":"t","server":"s","extra":1})")),
              (StoredSession{"s", "t", "u", "e"}));
}

TEST_F(CredentialStoreTest, SaveThenLoadReadsTheGroupedItemFirst) {
    auto s = store(group);
    // Planted so that the save can be seen to remove an earlier plain copy.
    putFallback(JSONEncoder{}.encode(older));
    s.save(session);
    EXPECT_FALSE(hasFallback());
    // The remove comes first so that the add replaces any earlier item. Once the grouped add
    // works, the ungrouped query is not tried at all.
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::remove, groupedQuery}, {Op::add, groupedQuery}}));
    EXPECT_EQ(keychain.peek(groupedQuery), json(session));
    EXPECT_EQ(keychain.peek(ungroupedQuery), std::nullopt);

    keychain.clearCalls();
    EXPECT_EQ(s.load(), session);
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::copyData, groupedQuery}}));
}

TEST_F(CredentialStoreTest, AFailedGroupedAddFallsBackToTheUngroupedItem) {
    ASSERT_TRUE(keychain.add(ungroupedQuery, json(older)));
    keychain.setFailAddsForGroup(group);
    // The add that set up the older item went through the same keychain, so its call is dropped
    // before the save's calls are compared.
    keychain.clearCalls();
    auto s = store(group);
    s.save(session);
    // The failed grouped add starts a second remove and add on the ungrouped query, which replaces
    // the older item there.
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::remove, groupedQuery},
                                                   {Op::add, groupedQuery},
                                                   {Op::remove, ungroupedQuery},
                                                   {Op::add, ungroupedQuery}}));
    keychain.clearCalls();
    EXPECT_EQ(s.load(), session);
    // The grouped query finds nothing, so the load goes on to the ungrouped one, in the same order
    // as the save.
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::copyData, groupedQuery}, {Op::copyData, ungroupedQuery}}));
}

TEST_F(CredentialStoreTest, AGroupedSaveLeavesAnOlderUngroupedItemThatReadsSecond) {
    ASSERT_TRUE(keychain.add(ungroupedQuery, json(older)));
    auto s = store(group);
    s.save(session);
    EXPECT_EQ(keychain.peek(ungroupedQuery), json(older));
    EXPECT_EQ(s.load(), session);
    // With only the grouped item gone, the older session comes back. That is why clear() has to
    // remove both items.
    keychain.remove(groupedQuery);
    EXPECT_EQ(s.load(), older);
}

TEST_F(CredentialStoreTest, WithoutAGroupEveryAttemptIsTheUngroupedQueryTwice) {
    auto s = store(std::nullopt);
    EXPECT_EQ(s.load(), std::nullopt);
    // With no group, the first attempt's query equals the second's. The repeat is not skipped, so
    // a miss costs two reads.
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::copyData, ungroupedQuery}, {Op::copyData, ungroupedQuery}}));

    // Failing adds make the save go through both attempts; a first add that worked would end it
    // after one remove and one add.
    keychain.setFailAllAdds(true);
    keychain.clearCalls();
    s.save(session);
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::remove, ungroupedQuery},
                                                   {Op::add, ungroupedQuery},
                                                   {Op::remove, ungroupedQuery},
                                                   {Op::add, ungroupedQuery}}));
    keychain.clearCalls();
    s.clear();
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::remove, ungroupedQuery}, {Op::remove, ungroupedQuery}}));
}

// Each attempt removes before it adds, so when both adds fail the two older items are already
// gone. The plain copy goes as well, and the next load gives no session rather than an outdated
// one.
TEST_F(CredentialStoreTest, ASaveWhoseAddsBothFailLeavesNothing) {
    ASSERT_TRUE(keychain.add(groupedQuery, json(older)));
    ASSERT_TRUE(keychain.add(ungroupedQuery, json(older)));
    putFallback(JSONEncoder{}.encode(older));
    keychain.setFailAllAdds(true);
    auto s = store(group);
    s.save(session);
    EXPECT_EQ(keychain.itemCount(), 0u);
    EXPECT_FALSE(hasFallback());
    EXPECT_EQ(s.load(), std::nullopt);
}

// A suite whose removals fail while `held`, as one another process holds.
class NoRemovals final : public test::ForwardingDefaultsSuite {
public:
    using ForwardingDefaultsSuite::ForwardingDefaultsSuite;
    bool held = true;

protected:
    // While held, the inner suite is not asked at all: the value stays and the caller is told
    // false.
    bool erase(std::string_view key) override { return !held && inner().remove(key); }
};

// save() tells whether a plain copy is left; the keychain is written either way.
TEST_F(CredentialStoreTest, SaveSaysWhetherThePlainCopyIsGone) {
    struct Case {
        const char* name;
        bool copy;
        bool removals;
        // What save() should return, and also the opposite of whether a plain copy is still in the
        // suite.
        bool gone;
    };
    // The first row has no copy and refuses removals, yet expects true: the answer depends on
    // whether a copy is left, not on whether a removal worked.
    for (const Case& c : {Case{"no copy", false, false, true}, Case{"a copy removed", true, true, true},
                          Case{"a copy that cannot be removed", true, false, false}}) {
        SCOPED_TRACE(c.name);
        // Kept apart from the wrapper so that the test can look directly at what is stored.
        auto inner = std::make_shared<InMemoryDefaultsSuite>();
        if (c.copy) {
            ASSERT_TRUE(inner->setData("horavo.session.fallback", JSONEncoder{}.encode(older)));
        }
        std::shared_ptr<DefaultsSuite> suite = inner;
        if (!c.removals) suite = std::make_shared<NoRemovals>(inner);
        InMemoryKeychain fresh;
        const CredentialStore s(suite, group, fresh);
        EXPECT_EQ(s.save(session), c.gone);
        EXPECT_EQ(inner->value("horavo.session.fallback").has_value(), !c.gone);
        EXPECT_EQ(fresh.peek(groupedQuery), json(session));
    }
}

TEST_F(CredentialStoreTest, ClearDeletesBothItemsAndTheFallback) {
    ASSERT_TRUE(keychain.add(groupedQuery, json(session)));
    ASSERT_TRUE(keychain.add(ungroupedQuery, json(older)));
    putFallback(JSONEncoder{}.encode(older));
    keychain.clearCalls();
    auto s = store(group);
    s.clear();
    // The ungrouped item is removed even though the grouped removal found its item, unlike a save,
    // which stops at its first success.
    EXPECT_EQ(keychain.calls(), (std::vector<Call>{{Op::remove, groupedQuery}, {Op::remove, ungroupedQuery}}));
    EXPECT_EQ(keychain.itemCount(), 0u);
    EXPECT_FALSE(hasFallback());
    EXPECT_EQ(s.load(), std::nullopt);
}

TEST_F(CredentialStoreTest, AnUnusableItemGivesWayToTheFallback) {
    const std::string withoutEmail = R"({"server":"s","token":"t","userId":"u"})";
    struct Case {
        std::optional<std::string> item;  // none: no item at all
        std::optional<std::string> fallback;
        std::optional<StoredSession> expected;
    };
    const std::string complete = JSONEncoder{}.encode(older);
    // The first two rows hold an item that does not decode, one lacking a field and one not JSON,
    // and both give way to the copy. In the fourth the copy lacks a field too, so there is no
    // session. In the last the item is usable and wins over the copy.
    const std::vector<Case> cases{
        {withoutEmail, complete, older},
        {std::string("\xff\xfe garbage"), complete, older},
        {std::nullopt, complete, older},
        {std::nullopt, withoutEmail, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {JSONEncoder{}.encode(session), complete, session},
    };
    for (const auto& c : cases) {
        InMemoryKeychain fresh;
        auto suite = std::make_shared<InMemoryDefaultsSuite>();
        if (c.item) {
            // The item goes under the ungrouped query, which leaves the grouped place free. In the
            // first row the move then writes `older` there, and later loads find it before they
            // reach the unusable item.
            ASSERT_TRUE(fresh.add(ungroupedQuery, bytes(*c.item)));
        }
        if (c.fallback) {
            ASSERT_TRUE(suite->setData("horavo.session.fallback", *c.fallback));
        }
        const CredentialStore s(suite, group, fresh);
        EXPECT_EQ(s.load(), c.expected) << c.item.value_or("(no item)") << " / " << c.fallback.value_or("(none)");
        // Loading never writes the fallback key; a session read from it
        // moves into the keychain, which then gives it first. Once the
        // keychain gives a session, no plain copy is left beside it.
        const bool moved = c.fallback && c.expected == older;
        // A copy stays only where it gave no session, which is the fourth row: it cannot be
        // decoded, so it is neither moved nor removed.
        EXPECT_EQ(suite->data("horavo.session.fallback").has_value(), c.fallback.has_value() && !c.expected);
        if (moved) {
            EXPECT_EQ(fresh.peek(groupedQuery), json(older));
        }
        EXPECT_EQ(s.load(), c.expected);
    }
    // The fallback is read as data only: text under the key is not a session.
    ASSERT_TRUE(defaults->setString("horavo.session.fallback", complete));
    // The loop used keychains of its own, so the fixture's is still empty and only the text value
    // could have given a session here.
    EXPECT_EQ(store(group).load(), std::nullopt);
}

// A plain copy (an older version's, or one a held suite kept) beside the
// session the keychain gives goes on the next load that can remove it.
TEST_F(CredentialStoreTest, APlainCopyBesideTheKeychainsSessionGoesOnLoadUntilItIsGone) {
    ASSERT_TRUE(keychain.add(groupedQuery, json(session)));
    auto inner = std::make_shared<InMemoryDefaultsSuite>();
    ASSERT_TRUE(inner->setData("horavo.session.fallback", JSONEncoder{}.encode(older)));
    auto suite = std::make_shared<NoRemovals>(inner);
    const CredentialStore s(suite, group, keychain);
    // The removal fails, but the load still gives the keychain's session; cleaning up must not
    // cost the caller the session.
    EXPECT_EQ(s.load(), session);
    EXPECT_TRUE(inner->value("horavo.session.fallback"));
    suite->held = false;
    EXPECT_EQ(s.load(), session);
    EXPECT_FALSE(inner->value("horavo.session.fallback"));
    // With the copy gone, a further load has nothing to remove and gives the same session.
    EXPECT_EQ(s.load(), session);
}

TEST_F(CredentialStoreTest, ALockedKeychainReadsNoneAndSaveChangesNothing) {
    auto s = store(group);
    EXPECT_FALSE(s.locked());
    ASSERT_TRUE(keychain.add(groupedQuery, json(older)));
    // An item in an open keychain does not count as locked, and neither did the empty keychain
    // above; it takes both a lock and an item.
    EXPECT_FALSE(s.locked());
    keychain.setLocked(true);
    EXPECT_EQ(s.load(), std::nullopt);
    // Locked, not missing: the item is there.
    EXPECT_TRUE(s.locked());
    // With no item, a locked keychain still answers false. With only an ungrouped item, a grouped
    // store answers true, so locked() has to consider both queries.
    for (const auto& item : {std::optional<KeychainQuery>(), std::optional<KeychainQuery>(ungroupedQuery)}) {
        InMemoryKeychain other;
        if (item) {
            ASSERT_TRUE(other.add(*item, json(older)));
        }
        other.setLocked(true);
        EXPECT_EQ(CredentialStore(defaults, group, other).locked(), item.has_value());
    }
    s.save(session);
    keychain.setLocked(false);
    EXPECT_EQ(keychain.peek(groupedQuery), json(older));
    // A count of one shows that the save did not fall through to adding an ungrouped item after
    // the grouped attempt failed.
    EXPECT_EQ(keychain.itemCount(), 1u);
}

TEST_F(CredentialStoreTest, ASessionThatCannotBeEncodedWritesNothing) {
    ASSERT_TRUE(keychain.add(groupedQuery, json(older)));
    putFallback(JSONEncoder{}.encode(older));
    keychain.clearCalls();
    auto s = store(group);
    // A lone 0xff byte is not valid UTF-8, so the session cannot be encoded. Encoding has to come
    // before the first keychain call: a save that removed first would lose the older item with
    // nothing to put in its place.
    s.save(StoredSession{"s", std::string("\xff"), "u", "e"});
    EXPECT_TRUE(keychain.calls().empty());
    EXPECT_TRUE(hasFallback());
    EXPECT_EQ(s.load(), older);
}

// The plain copy goes only once the keychain gives back the very session it
// holds; a write that fails, in full or half-way, keeps it.
TEST_F(CredentialStoreTest, ASessionReadFromThePlainCopyMovesIntoTheKeychainOnceItReadsBack) {
    struct Case {
        const char* name;
        // Puts the new keychain into the row's state before the store's first load.
        std::function<void(InMemoryKeychain&)> keychainState;
        // Whether the keychain then gives the session back, and so whether the plain copy may go.
        bool moved;
        std::optional<KeychainQuery> holder;  // the item that then holds the session
    };
    // In the second row the move ends in the ungrouped item, which is enough because a load reads
    // that query too. In the last two nothing reaches the keychain, so the copy is the only one
    // left and must stay.
    const std::vector<Case> cases{
        {"a working keychain", [](InMemoryKeychain&) {}, true, groupedQuery},
        {"the grouped add fails, the ungrouped one works",
         [](InMemoryKeychain& k) { k.setFailAddsForGroup(group); }, true, ungroupedQuery},
        {"every add fails", [](InMemoryKeychain& k) { k.setFailAllAdds(true); }, false, std::nullopt},
        {"a locked keychain", [](InMemoryKeychain& k) { k.setLocked(true); }, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryKeychain fresh;
        auto suite = std::make_shared<InMemoryDefaultsSuite>();
        ASSERT_TRUE(suite->setData("horavo.session.fallback", JSONEncoder{}.encode(session)));
        c.keychainState(fresh);
        const CredentialStore s(suite, group, fresh);
        // The caller gets the session in every row; a move that fails does not make the load fail.
        EXPECT_EQ(s.load(), session);
        EXPECT_EQ(suite->data("horavo.session.fallback").has_value(), !c.moved);
        // Opens the keychain of the last row again before its contents are checked; for the others
        // it changes nothing.
        fresh.setLocked(false);
        if (c.holder) {
            EXPECT_EQ(fresh.peek(*c.holder), json(session));
        } else {
            EXPECT_EQ(fresh.itemCount(), 0u);
        }
        // A moved session now comes from the keychain. Where every add fails, it comes from the
        // copy that was kept.
        EXPECT_EQ(s.load(), session);
    }
}

}  // namespace
}  // namespace horavo
