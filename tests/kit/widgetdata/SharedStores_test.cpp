// The process-wide stores sit on the app group's defaults. The suites live in
// a scratch data directory, set before anything opens them.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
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

// An update is one step on the stored value: writers that finish together
// each change what the other left, so none of their changes is lost; a change
// that answers none writes nothing. The writers meet before each step, so
// every step runs beside the others' and none waits for more than theirs.
TEST(SharedStores, UpdatesAreStepsOnTheStoredValue) {
    auto suite = std::make_shared<InMemoryDefaultsSuite>();
    constexpr int writers = 6, steps = 40;
    std::barrier meet(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([suite, w, &meet] {
            for (int i = 0; i < steps; ++i) {
                meet.arrive_and_wait();
                SnapshotStore(suite).update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
                    WidgetSnapshot next = stored;
                    next.tasks.push_back({std::to_string(w) + "-" + std::to_string(i), "t", "#000000", 0, 0});
                    return next;
                });
                TeamSnapshotStore(suite).update([&](const TeamSnapshot& stored) -> std::optional<TeamSnapshot> {
                    TeamSnapshot next = stored;
                    next.fetchedAt += 1;
                    return next;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(SnapshotStore(suite).load().tasks.size(), static_cast<std::size_t>(writers * steps));
    EXPECT_EQ(TeamSnapshotStore(suite).load().fetchedAt, writers * steps);

    // Nothing stored reads as the signed-out snapshot; none leaves the value.
    auto empty = std::make_shared<InMemoryDefaultsSuite>();
    std::optional<WidgetSnapshot> seen;
    EXPECT_TRUE(SnapshotStore(empty).update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
        seen = stored;
        return std::nullopt;
    }));
    EXPECT_EQ(seen, WidgetSnapshot::signedOut());
    EXPECT_FALSE(empty->value(WIDGET_SNAPSHOT_KEY));
}

}  // namespace
}  // namespace horavo
