// The snapshot stores' loads tell a read that failed from a value that is
// missing or unusable: all of them load as the empty snapshot, and only the
// failed read gives its reason.

#include <gtest/gtest.h>

#include "kit/widgetdata/SnapshotStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/support/UnreadableSuite.h"

namespace horavo {
namespace {

TEST(SnapshotStore, ALoadSaysWhyOnlyWhenItsReadFailed) {
    struct Case {
        const char* name;
        // What is under both keys: "snapshot" the stored snapshots, "none"
        // nothing, "text" a text value, "junk" data that does not decode.
        const char* stored;
        bool readsFail;
        bool loadsStored;
        const char* reason;
    };
    const Case cases[] = {
        {"a stored snapshot", "snapshot", false, true, ""},
        {"nothing stored", "none", false, false, ""},
        {"a value of another kind", "text", false, false, ""},
        {"data that does not decode", "junk", false, false, ""},
        {"a read that fails", "snapshot", true, false, test::UNREADABLE_REASON},
    };
    WidgetSnapshot snapshot = WidgetSnapshot::signedOut();
    snapshot.signedIn = true;
    snapshot.userId = "u1";
    TeamSnapshot team = TeamSnapshot::empty();
    team.myId = "u1";
    team.fetchedAt = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto suite = std::make_shared<test::UnreadableSuite>(std::make_shared<InMemoryDefaultsSuite>());
        suite->failing = false;
        SnapshotStore snapshots(suite);
        TeamSnapshotStore teams(suite);
        const std::string_view stored = c.stored;
        bool written = true;
        for (const std::string& key : {snapshots.key(), teams.key()}) {
            if (stored == "text") written = written && suite->setString(key, "{}");
            if (stored == "junk") written = written && suite->setData(key, std::string_view("{\"signedIn\":"));
        }
        if (stored == "snapshot") written = snapshots.save(snapshot) && teams.save(team);
        ASSERT_TRUE(written);
        suite->failing = c.readsFail;

        std::string snapshotReason, teamReason;
        EXPECT_EQ(snapshots.load(&snapshotReason), c.loadsStored ? snapshot : WidgetSnapshot::signedOut());
        EXPECT_EQ(teams.load(&teamReason), c.loadsStored ? team : TeamSnapshot::empty());
        EXPECT_EQ(snapshotReason, c.reason);
        EXPECT_EQ(teamReason, c.reason);
        // Without the parameter the load is the same.
        EXPECT_EQ(snapshots.load(), c.loadsStored ? snapshot : WidgetSnapshot::signedOut());
    }
}

}  // namespace
}  // namespace horavo
