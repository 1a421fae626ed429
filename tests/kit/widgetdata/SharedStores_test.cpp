// The process-wide stores sit on the app group's defaults. The suites live in
// a scratch data directory, set before anything opens them.

#include <gtest/gtest.h>

#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using horavo::test::ScopedEnv;
using horavo::test::ScratchDirectory;

TEST(SharedStores, UseTheAppGroupDefaults) {
    const ScratchDirectory data;
    const ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const ScopedEnv group("HORAVO_APP_GROUP", "group.test.widgets");

    EXPECT_EQ(&SnapshotStore::shared(), &SnapshotStore::shared());
    EXPECT_EQ(&TeamSnapshotStore::shared(), &TeamSnapshotStore::shared());
    EXPECT_EQ(&WidgetPageStore::shared(), &WidgetPageStore::shared());

    const auto suite = AppGroup::defaults();
    WidgetSnapshot snapshot = WidgetSnapshot::signedOut();
    snapshot.updatedAt = 42;
    SnapshotStore::shared().save(snapshot);
    EXPECT_TRUE(suite->data("horavo.widget-snapshot.v1"));
    EXPECT_EQ(SnapshotStore(suite).load(), snapshot);

    const TeamSnapshot team{"2024-05-15", 7, std::nullopt, {}};
    TeamSnapshotStore::shared().save(team);
    EXPECT_EQ(TeamSnapshotStore(suite).load(), team);

    WidgetPageStore::shared().move(-2);
    EXPECT_EQ(suite->integer("horavo.widget.page"), -2);
    EXPECT_EQ(suite->integer("horavo.widget.pageDir"), -1);

    SnapshotStore::shared().save(WidgetSnapshot::signedOut());
    TeamSnapshotStore::shared().clear();
    WidgetPageStore::shared().reset();
}

}  // namespace
}  // namespace horavo
