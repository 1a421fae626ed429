// The snapshot and page stores over a suite file whose read fails (SQLite's
// file layer failing it, as a failing disk does): nothing is written that
// was decided on the value that could not be read. An update makes no
// change, a page move keeps the stored page, and what must go (a clear, a
// reset) goes all the same.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using When = test::FailingReads::When;

class StoresFailedRead : public ::testing::Test {
protected:
    StoresFailedRead() {
        WidgetSnapshot snapshot = WidgetSnapshot::signedOut();
        snapshot.userId = "u1";
        EXPECT_TRUE(snapshots.save(snapshot));
        TeamSnapshot team = TeamSnapshot::empty();
        team.fetchedAt = 5;
        EXPECT_TRUE(teams.save(team));
        pages.move(3);
    }
    ~StoresFailedRead() override { reads.disarm(); }

    // The next read of the suite fails with SQLite's I/O error, `when` it
    // comes: another connection copied the log into the database, so the
    // read is one of the file.
    void nextReadFails(When when) {
        ASSERT_TRUE(suite->setInteger("elsewhere", ++writes));
        ASSERT_TRUE(test::checkpointLog(file));
        reads.arm(file, SQLITE_IOERR_READ, when);
        armedAt = reads.failures();
    }
    bool failedOnce() const { return reads.failures() == armedAt + 1; }

    test::FailingReads& reads = test::FailingReads::install();
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    std::shared_ptr<SQLiteDefaultsSuite> suite = SQLiteDefaultsSuite::open(file);
    SnapshotStore snapshots{suite};
    TeamSnapshotStore teams{suite};
    WidgetPageStore pages{suite};
    int writes = 0;
    int armedAt = 0;
};

TEST_F(StoresFailedRead, AnUpdateMakesNoChange) {
    bool called = false;
    nextReadFails(When::inWriteTransaction);
    EXPECT_FALSE(snapshots.update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
        called = true;
        WidgetSnapshot next = stored;
        next.userId = "u2";
        return next;
    }));
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(snapshots.load().userId, "u1");

    nextReadFails(When::inWriteTransaction);
    EXPECT_FALSE(teams.update([&](const TeamSnapshot& stored) -> std::optional<TeamSnapshot> {
        called = true;
        TeamSnapshot next = stored;
        next.fetchedAt += 1;
        return next;
    }));
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(teams.load().fetchedAt, 5);
    EXPECT_FALSE(called);
}

TEST_F(StoresFailedRead, APageMoveKeepsThePageItCouldNotRead) {
    nextReadFails(When::next);
    pages.move(1);
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(pages.raw(), 3);
    pages.move(1);
    EXPECT_EQ(pages.raw(), 4);
}

TEST_F(StoresFailedRead, WhatMustGoGoesAllTheSame) {
    nextReadFails(When::next);
    pages.reset();
    EXPECT_TRUE(failedOnce());
    EXPECT_EQ(pages.raw(), 0);

    nextReadFails(When::next);
    EXPECT_TRUE(teams.clear());
    EXPECT_TRUE(failedOnce());
    EXPECT_FALSE(suite->value(teams.key()));

    pages.move(-2);
    nextReadFails(When::next);
    EXPECT_TRUE(pages.clear());
    EXPECT_TRUE(failedOnce());
    EXPECT_FALSE(suite->value(pages.key()));
    EXPECT_FALSE(suite->value(pages.dirKey()));
}

}  // namespace
}  // namespace horavo
