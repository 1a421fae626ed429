// The credential store on a real, private gnome-keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestKeyring.h"

namespace horavo {
namespace {

// The token is distinctive on purpose of the raw byte search in NoFileHoldsTheTokenInTheClear: a
// short or common text could turn up in a file by chance.
const StoredSession session{"https://time.example", "tok-8c1f0e5a9d", "user-1", "a@example.com"};

class CredentialKeyringTest : public ::testing::Test {
protected:
    // Each test gets a new suite, but the keyring serves the whole run, so every test ends with
    // clear() and leaves no item for the next one.
    std::shared_ptr<DefaultsSuite> defaults = std::make_shared<InMemoryDefaultsSuite>();
};

TEST_F(CredentialKeyringTest, SavesLoadsAndClearsARealItem) {
    const CredentialStore store(defaults, std::string("group.app.test"));
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(session);
    EXPECT_EQ(store.load(), session);
    // Another store of the same group reads the same item.
    EXPECT_EQ(CredentialStore(defaults, std::string("group.app.test")).load(), session);
    // An ungrouped store does not see the grouped item.
    EXPECT_EQ(CredentialStore(defaults, std::nullopt).load(), std::nullopt);
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(CredentialKeyringTest, ASecondProcessLoadsWhatWasSaved) {
    const CredentialStore store(defaults, std::nullopt);
    store.save(session);
    // "-" stands for no access group and so matches the std::nullopt store above. The helper
    // builds an empty defaults suite of its own, so the session can reach it only through the
    // keyring.
    horavo::test::ChildProcess child({CREDENTIAL_LOAD_HELPER, "-"});
    EXPECT_EQ(child.readLine(), JSONEncoder{}.encode(session));
    EXPECT_EQ(child.wait(), 0);
    store.clear();
    horavo::test::ChildProcess after({CREDENTIAL_LOAD_HELPER, "-"});
    EXPECT_EQ(after.readLine(), "none");
    EXPECT_EQ(after.wait(), 0);
}

TEST_F(CredentialKeyringTest, NoFileHoldsTheTokenInTheClear) {
    const CredentialStore store(defaults, std::nullopt);
    store.save(session);
    // Shows that the item was really stored; without it the search below could pass because
    // nothing had been saved.
    ASSERT_EQ(store.load(), session);
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    bool sawKeyring = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        // An empty or wrong directory would also hold no token, so the search counts only if it
        // met a keyring file.
        if (entry.path().extension() == ".keyring") sawKeyring = true;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(content.find(session.token), std::string::npos) << entry.path();
    }
    // The item did reach a file, encrypted.
    EXPECT_TRUE(sawKeyring);
    store.clear();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
