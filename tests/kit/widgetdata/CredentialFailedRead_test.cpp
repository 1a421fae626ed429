// The credential store over a suite file whose read of the plain copy fails
// (SQLite's file layer failing it, as a failing disk or a full memory does),
// with the keychain locked: the previous session then lives only in that
// copy. Nothing is decided on the read that failed: the copy stays through a
// load and a save, and the next load that reads it gives the session back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using When = test::FailingReads::When;

const StoredSession previous{"https://old.example", "tok-old", "user-0", "old@example.com"};
const StoredSession next{"https://time.example", "tok-123", "user-1", "a@example.com"};

struct Failure {
    const char* name;
    int code;
    const char* reason;
};
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class CredentialFailedRead : public ::testing::TestWithParam<Failure> {
protected:
    CredentialFailedRead() {
        EXPECT_TRUE(suite->setData(store.fallbackKey, JSONEncoder{}.encode(previous)));
        keychain.setLocked(true);
    }
    ~CredentialFailedRead() override { reads.disarm(); }

    // The next read of the suite fails: another connection copied the log
    // into the database, so the read is one of the file.
    void nextReadFails() {
        ASSERT_TRUE(test::checkpointLog(file));
        reads.arm(file, GetParam().code, When::next);
        armedAt = reads.failures();
    }
    bool failedOnce() const { return reads.failures() == armedAt + 1; }
    std::optional<DefaultsData> copy() const { return suite->data(store.fallbackKey); }

    test::FailingReads& reads = test::FailingReads::install();
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    std::shared_ptr<SQLiteDefaultsSuite> suite = SQLiteDefaultsSuite::open(file);
    InMemoryKeychain keychain;
    const CredentialStore store{suite, std::string("group.app.test"), keychain};
    const std::string plain = JSONEncoder{}.encode(previous);
    const std::optional<DefaultsData> kept{DefaultsData(plain.begin(), plain.end())};
    int armedAt = 0;
};

TEST_P(CredentialFailedRead, ALoadSaysItCouldNotReadAndKeepsTheCopy) {
    nextReadFails();
    std::string unreadable;
    EXPECT_EQ(store.load(&unreadable), std::nullopt);
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(unreadable, GetParam().reason);
    EXPECT_EQ(copy(), kept);
    unreadable.clear();
    EXPECT_EQ(store.load(&unreadable), previous);
    EXPECT_EQ(unreadable, "");
}

TEST_P(CredentialFailedRead, ASaveLeavesACopyItCouldNotReadAndSaysSo) {
    nextReadFails();
    EXPECT_FALSE(store.save(next));
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(copy(), kept);
    // The keychain kept nothing (locked): the switch is taken back, and the
    // previous session is where it was.
    EXPECT_EQ(store.load(), previous);
}

// The keychain answers: a plain copy beside its session goes only on a read
// that found it.
TEST_P(CredentialFailedRead, ALoadTheKeychainAnswersRemovesOnlyACopyItRead) {
    keychain.setLocked(false);
    const std::string json = JSONEncoder{}.encode(next);
    ASSERT_TRUE(keychain.add(KeychainQuery{store.service, store.account, store.accessGroup},
                             DefaultsData(json.begin(), json.end())));
    nextReadFails();
    EXPECT_EQ(store.load(), next);
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(copy(), kept);
    EXPECT_EQ(store.load(), next);
    EXPECT_EQ(copy(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Reads, CredentialFailedRead,
                         ::testing::Values(Failure{"IoError", SQLITE_IOERR_READ, "disk I/O error"},
                                           Failure{"OutOfMemory", SQLITE_NOMEM, "out of memory"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace horavo
