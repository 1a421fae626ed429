/*
 * Checks how a widget snapshot is stored as JSON, built from tasks, changed by a running timer and
 * read back as totals, a heat grid and a last task. The storage tests share a fixture in which a
 * store and the test work on the same in-memory suite, so raw bytes can be planted or read behind
 * the store's back. The other tests call the snapshot directly with a fixed instant and an
 * explicit day calculator, so no result depends on the machine's clock or zone. Most of them start
 * from one full sample and change a few fields, which makes the sample's numbers part of their
 * expected results.
 */
#include "kit/widgetdata/WidgetSnapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "kit/model/Accent.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/kit/widgetdata/WidgetDataFixtures.h"

namespace horavo {
namespace {

using namespace horavo::test;
using Running = WidgetSnapshot::Running;
using TaskItem = WidgetSnapshot::TaskItem;

const int64_t NOW = utc(2024, 5, 15, 10);  // Wednesday

// Fills every optional, so a round trip covers each field. The stored hour for today does not
// include the timer running since 09:00: at NOW the total shown is 1 h stored plus 1 h running.
// Changing a value here shifts the expected JSON text and the totals in the tests below.
WidgetSnapshot fullSnapshot() {
    WidgetSnapshot s;
    s.signedIn = true;
    s.serverUrl = "https://example.test";
    s.userId = "u1";
    s.updatedAt = NOW;
    s.running = Running{"t1", "One", "#c62828", NOW - HOUR_MS, true};
    s.todayTotalMs = 3600000;
    s.todayKey = "2024-05-15";
    s.tasks = {TaskItem{"t1", "One", "#c62828", 3600000, 7200000}, TaskItem{"t2", "Two", "#ef6c00", 0, 5}};
    s.heatDays = std::vector<int64_t>{0, 5, 60};
    s.heatEndKey = "2024-05-15";
    return s;
}

// The suite is declared before the store because members are initialised in declaration order and
// the store is built from the suite. GoogleTest makes a new fixture for each test, so no stored
// value passes from one test to the next.
class SnapshotJSON : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryDefaultsSuite> suite = std::make_shared<InMemoryDefaultsSuite>();
    SnapshotStore store{suite};

    // Writes under the literal key instead of asking the store for it, so a changed key would show
    // up as a failure here.
    void put(std::string_view json) { suite->setData("horavo.widget-snapshot.v1", json); }
    std::string stored() const {
        const auto data = suite->data("horavo.widget-snapshot.v1");
        return data ? std::string(data->begin(), data->end()) : std::string("<none>");
    }
};

TEST_F(SnapshotJSON, FullSnapshotKeepsFieldOrderAndRoundTrips) {
    EXPECT_EQ(store.key(), "horavo.widget-snapshot.v1");
    store.save(fullSnapshot());
    // Compares the exact text, so a reordered or renamed field fails even if loading would still
    // cope with it. The start time is NOW less 3600000, which gives 1715763600000.
    EXPECT_EQ(stored(),
              "{\"signedIn\":true,\"serverUrl\":\"https://example.test\",\"userId\":\"u1\",\"updatedAt\":1715767200000,"
              "\"running\":{\"taskId\":\"t1\",\"taskName\":\"One\",\"accentHex\":\"#c62828\",\"startTime\":1715763600000,"
              "\"pending\":true},\"todayTotalMs\":3600000,\"todayKey\":\"2024-05-15\",\"tasks\":[{\"id\":\"t1\","
              "\"name\":\"One\",\"accentHex\":\"#c62828\",\"todayMs\":3600000,\"totalMs\":7200000},{\"id\":\"t2\","
              "\"name\":\"Two\",\"accentHex\":\"#ef6c00\",\"todayMs\":0,\"totalMs\":5}],\"heatDays\":[0,5,60],"
              "\"heatEndKey\":\"2024-05-15\"}");
    EXPECT_EQ(store.load(), fullSnapshot());

    // Absent optionals are left out.
    store.save(WidgetSnapshot::signedOut());
    // The empty task list is still written as [], because tasks is a required field and a text
    // without it does not load.
    EXPECT_EQ(stored(), "{\"signedIn\":false,\"serverUrl\":\"https://api.horavo.app\",\"updatedAt\":0,"
                        "\"todayTotalMs\":0,\"tasks\":[]}");
}

TEST_F(SnapshotJSON, StoredValuesThatDoNotDecodeLoadAsSignedOut) {
    // Holds the required fields except tasks, without braces, so each case can add its own ending.
    // With "tasks":[] and a closing brace it would be a complete snapshot, so what a case adds or
    // leaves out is the sole reason it is refused.
    const char* base = R"("signedIn":true,"serverUrl":"s","updatedAt":5,"todayTotalMs":0)";
    struct Case {
        const char* name;
        std::string json;
    };
    const Case cases[] = {
        {"no tasks", std::string("{") + base + "}"},
        {"item without totalMs",
         std::string("{") + base + R"(,"tasks":[{"id":"a","name":"A","accentHex":"#000000","todayMs":0}]})"},
        {"fractional updatedAt", R"({"signedIn":true,"serverUrl":"s","updatedAt":1.5,"todayTotalMs":0,"tasks":[]})"},
        {"fractional heat day", std::string("{") + base + R"(,"tasks":[],"heatDays":[1,2.5]})"},
        {"flag as number", R"({"signedIn":1,"serverUrl":"s","updatedAt":5,"todayTotalMs":0,"tasks":[]})"},
        {"null required", std::string("{") + base + R"(,"tasks":null})"},
        {"running without startTime",
         std::string("{") + base + R"(,"tasks":[],"running":{"taskId":"a","taskName":"A","accentHex":"#000000"}})"},
        {"not JSON", "{\"signedIn\":"},
        {"an array", "[]"},
    };
    // One bad field discards the whole snapshot, even when it sits in an optional part such as
    // heatDays or running; nothing is loaded halfway. Each pass overwrites the value of the one
    // before.
    for (const Case& c : cases) {
        put(c.json);
        EXPECT_EQ(store.load(), WidgetSnapshot::signedOut()) << c.name;
    }

    // Another kind under the key: text, even text holding valid JSON, or a number.
    suite->setString("horavo.widget-snapshot.v1", std::string("{") + base + ",\"tasks\":[]}");
    EXPECT_EQ(store.load(), WidgetSnapshot::signedOut());
    suite->setInteger("horavo.widget-snapshot.v1", 1);
    EXPECT_EQ(store.load(), WidgetSnapshot::signedOut());
    suite->remove("horavo.widget-snapshot.v1");
    EXPECT_EQ(store.load(), WidgetSnapshot::signedOut());
    // A store without a suite must still load, giving the same signed-out value as an empty key.
    EXPECT_EQ(SnapshotStore(nullptr).load(), WidgetSnapshot::signedOut());
}

TEST_F(SnapshotJSON, OptionalsReadNullAsAbsentAndStayOut) {
    // Three tolerances meet here: null counts as absent for an optional, 12.0 is accepted as a
    // whole number although 1.5 is refused, and the unknown key "extra" is skipped.
    put(R"({"signedIn":true,"serverUrl":"s","userId":null,"updatedAt":12.0,"todayTotalMs":0,"tasks":[],"extra":[1],)"
        R"("running":{"taskId":"a","taskName":"A","accentHex":"#000000","startTime":7,"pending":null},"heatDays":null})");
    const WidgetSnapshot loaded = store.load();
    EXPECT_TRUE(loaded.signedIn);
    EXPECT_EQ(loaded.userId, std::nullopt);
    EXPECT_EQ(loaded.updatedAt, 12);
    ASSERT_TRUE(loaded.running);
    EXPECT_EQ(loaded.running->pending, std::nullopt);
    EXPECT_EQ(loaded.heatDays, std::nullopt);

    store.save(loaded);
    // Saving normalises the text: the nulls and the unknown key are gone, and 12.0 is written as
    // 12.
    EXPECT_EQ(stored(), "{\"signedIn\":true,\"serverUrl\":\"s\",\"updatedAt\":12,\"running\":{\"taskId\":\"a\","
                        "\"taskName\":\"A\",\"accentHex\":\"#000000\",\"startTime\":7},\"todayTotalMs\":0,\"tasks\":[]}");
}

TEST_F(SnapshotJSON, AFailedEncodingKeepsTheStoredValue) {
    store.save(fullSnapshot());
    WidgetSnapshot broken = fullSnapshot();
    // The byte FF can never occur in valid UTF-8, so this name cannot be written as JSON text. The
    // good snapshot saved before must survive; a partial or empty write would fail the comparison
    // below.
    broken.tasks[0].name = "bad \xFF text";
    store.save(broken);
    EXPECT_EQ(store.load(), fullSnapshot());
}

TEST(WidgetSnapshot, SignedOut) {
    const WidgetSnapshot& out = WidgetSnapshot::signedOut();
    // Comparing addresses shows that each call hands out the same object, so holding a reference
    // to it does not bind to a temporary.
    EXPECT_EQ(&out, &WidgetSnapshot::signedOut());
    EXPECT_FALSE(out.signedIn);
    EXPECT_EQ(out.serverUrl, "https://api.horavo.app");
    // Fields not listed in the braces take their defaults, so this also proves that nothing else
    // is set. The extra parentheses keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(out, (WidgetSnapshot{false, "https://api.horavo.app"}));
    EXPECT_EQ(WidgetSnapshot::maxTasks, 24);
}

TEST(WidgetSnapshotBuild, SessionTasksTotalsAndHeat) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);
    const int64_t today = utc(2024, 5, 15);
    std::vector<HoravoTask> tasks;
    // Task v0 has the minute from 00:00, v1 the next one, up to v29 with 00:29 to 00:30. Each adds
    // one minute to today, and a higher number means a later entry.
    for (int i = 0; i < 30; ++i)
        tasks.push_back(task("v" + std::to_string(i), {entry(today + i * MINUTE_MS, today + (i + 1) * MINUTE_MS)}));
    // Hidden: no item, no part of today's total, but in the heat days.
    tasks.push_back(task("h", {entry(today + 2 * HOUR_MS, today + 3 * HOUR_MS)}, true));
    // An hour on the day before gives v29 a total that differs from its part of today, and gives
    // yesterday's heat cell a known value of 60.
    tasks[29].events.push_back(entry(utc(2024, 5, 14, 8), utc(2024, 5, 14, 9)));

    // Without a session the snapshot is marked signed out and names the default server, yet the
    // tasks, totals and heat days are still filled in.
    const WidgetSnapshot out = WidgetSnapshot::build(tasks, std::nullopt, std::nullopt, now, calc);
    EXPECT_FALSE(out.signedIn);
    EXPECT_EQ(out.serverUrl, "https://api.horavo.app");
    EXPECT_EQ(out.userId, std::nullopt);
    EXPECT_EQ(out.updatedAt, NOW);
    EXPECT_EQ(out.tasks.size(), 24u);
    for (const TaskItem& item : out.tasks) EXPECT_NE(item.id, "h");
    // Latest entry first.
    EXPECT_EQ(out.tasks[0], (TaskItem{"v29", "Task v29", tasks[29].accentHex(), MINUTE_MS, MINUTE_MS + HOUR_MS}));
    // The list is cut to 24 items from the newest down, so it runs from v29 at index 0 to v6 at
    // index 23.
    EXPECT_EQ(out.tasks[23].id, "v6");
    // Today's total counts all 30 visible tasks, including the six that the cut left out of the
    // list.
    EXPECT_EQ(out.todayTotalMs, 30 * MINUTE_MS);
    EXPECT_EQ(out.todayKey, "2024-05-15");
    EXPECT_EQ(out.heatEndKey, out.todayKey);
    ASSERT_TRUE(out.heatDays);
    ASSERT_EQ(out.heatDays->size(), 188u);
    EXPECT_EQ(out.heatDays->back(), 30 + 60);  // today ends the list, hidden minutes included
    // The list has 188 days and today sits at index 187, so index 186 is yesterday with its single
    // hour.
    EXPECT_EQ((*out.heatDays)[186], 60);
    EXPECT_EQ(out.running, std::nullopt);

    const StoredSession session{"https://my.server", "secret", "user-7", "a@b.c"};
    const WidgetSnapshot signedIn = WidgetSnapshot::build(tasks, std::nullopt, session, now, calc);
    EXPECT_TRUE(signedIn.signedIn);
    EXPECT_EQ(signedIn.serverUrl, "https://my.server");
    EXPECT_EQ(signedIn.userId, "user-7");
}

TEST(WidgetSnapshotBuild, RunningBlock) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);
    // Task a has no entries while b has one ending right now. Finding a in front therefore shows
    // that the running timer outranks the latest entry.
    std::vector<HoravoTask> tasks = {task("a"), task("b", {entry(NOW - HOUR_MS, NOW)}), task("h", {}, true)};
    // Gives the hidden task a name of its own, so the block can only match if it reads the name
    // from the task and does not make one up from the id.
    tasks[2].name = "Hidden one";

    // The running task comes first and names the block.
    const WidgetSnapshot onA =
        WidgetSnapshot::build(tasks, RunningTimer{"a", NOW - 5000, true}, std::nullopt, now, calc);
    ASSERT_FALSE(onA.tasks.empty());
    EXPECT_EQ(onA.tasks[0].id, "a");
    EXPECT_EQ(onA.running, (Running{"a", "Task a", tasks[0].accentHex(), NOW - 5000, true}));

    // A hidden task has no item but still names its block.
    const WidgetSnapshot onHidden =
        WidgetSnapshot::build(tasks, RunningTimer{"h", NOW - 5000, false}, std::nullopt, now, calc);
    EXPECT_EQ(onHidden.tasks.size(), 2u);
    EXPECT_EQ(onHidden.running, (Running{"h", "Hidden one", tasks[2].accentHex(), NOW - 5000, false}));

    // A task that is not in the list, also with no list at all.
    for (const auto& list : {tasks, std::vector<HoravoTask>{}}) {
        const WidgetSnapshot unknown =
            WidgetSnapshot::build(list, RunningTimer{"1", NOW - 5000, false}, std::nullopt, now, calc);
        // With no task to ask, the block gets the plain name "Task" and a colour worked out from
        // the id alone. The next check ties the literal colour to that function.
        EXPECT_EQ(unknown.running, (Running{"1", "Task", "#37474f", NOW - 5000, false}));
        EXPECT_EQ(unknown.running->accentHex, Accent::taskAccentHex("1"));
    }
}

TEST(WidgetSnapshot, ApplyingARunningTimer) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);
    WidgetSnapshot base = fullSnapshot();
    base.tasks = {TaskItem{"t1", "One", "#c62828", 0, 0}, TaskItem{"t2", "Two", "#ef6c00", 0, 0}};
    // The block starts exactly at now, so its elapsed time is zero and ending it adds nothing to
    // today's total. That lets the checks below look at the block by itself.
    base.running = Running{"t9", "Nine", "#123456", NOW, std::nullopt};  // just started: nothing to bank

    WidgetSnapshot cleared = base.applying(std::nullopt, now, calc);
    EXPECT_EQ(cleared.running, std::nullopt);
    // Puts the old block back so that one comparison of the whole object proves the block was the
    // only field that changed.
    cleared.running = base.running;
    EXPECT_EQ(cleared, base);

    // The item names the block; updatedAt and the totals stay.
    const WidgetSnapshot onTwo = base.applying(RunningTimer{"t2", 200, false}, now, calc);
    EXPECT_EQ(onTwo.running, (Running{"t2", "Two", "#ef6c00", 200, false}));
    EXPECT_EQ(onTwo.updatedAt, base.updatedAt);
    EXPECT_EQ(onTwo.tasks, base.tasks);

    // A switch to a task without an item must not take the other task's name.
    EXPECT_EQ(base.applying(RunningTimer{"t3", 300, true}, now, calc).running,
              (Running{"t3", "Task", "#4527a0", 300, true}));
    // The block of the same task keeps its name and colour.
    EXPECT_EQ(base.applying(RunningTimer{"t9", 400, true}, now, calc).running,
              (Running{"t9", "Nine", "#123456", 400, true}));

    // With neither an item nor an old block to draw on, the name falls back to "Task" and the
    // colour is derived from the id.
    WidgetSnapshot noBlock = base;
    noBlock.running.reset();
    EXPECT_EQ(noBlock.applying(RunningTimer{"t3", 300, false}, now, calc).running,
              (Running{"t3", "Task", std::string(Accent::taskAccentHex("t3")), 300, false}));
}

TEST(WidgetSnapshot, AppliedChangeThatEndsTheBlockKeepsItsPartOfTodayInTheTotal) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);  // 10:00
    WidgetSnapshot base = fullSnapshot();  // 1 h today, t1 running since 09:00
    // One stored hour plus the hour from 09:00 to 10:00 gives the 2 h that must still be shown
    // after the stop.
    const int64_t shownBefore = base.todayTotal(now, calc);
    ASSERT_EQ(shownBefore, 2 * HOUR_MS);
    struct Case {
        const char* name;
        std::optional<RunningTimer> timer;
        int64_t total;  // stored afterwards
    };
    // The old block is banked from its start to the new timer's start, but no later than now. A
    // switch at 09:45 adds 45 minutes to the stored hour, giving 1 h 45 min; a start at 10:01 is
    // capped at 10:00 and gives 2 h. When the timer stays on the same task nothing is banked, so
    // the stored hour is unchanged.
    for (const Case& c : {
             Case{"a stop banks the hour", std::nullopt, 2 * HOUR_MS},
             Case{"a switch banks up to the new start", RunningTimer{"t2", NOW - 15 * MINUTE_MS, true},
                  HOUR_MS + 45 * MINUTE_MS},
             Case{"a switch started later than now banks up to now", RunningTimer{"t2", NOW + MINUTE_MS, true},
                  2 * HOUR_MS},
             Case{"the same task restarted or confirmed ends nothing", RunningTimer{"t1", NOW - 30 * MINUTE_MS, false},
                  HOUR_MS},
         }) {
        SCOPED_TRACE(c.name);
        const WidgetSnapshot applied = base.applying(c.timer, now, calc);
        EXPECT_EQ(applied.todayTotalMs, c.total);
        EXPECT_EQ(applied.todayKey, base.todayKey);
        EXPECT_EQ(applied.updatedAt, base.updatedAt);
        EXPECT_EQ(applied.tasks, base.tasks);
    }
    // The total shown does not drop at the stop.
    EXPECT_EQ(base.applying(std::nullopt, now, calc).todayTotal(now, calc), shownBefore);

    // An id spelled the other way (composed and decomposed) is the same task.
    WidgetSnapshot accented = base;
    // The two spellings look alike in print but differ in bytes: here é is one code point, in the
    // timer below it is an e followed by a combining accent.
    accented.running->taskId = "caf\u00e9";
    const WidgetSnapshot confirmed =
        accented.applying(RunningTimer{"cafe\u0301", NOW - 30 * MINUTE_MS, false}, now, calc);
    // A plain byte comparison would take this for a switch and bank the 30 minutes up to the new
    // start. The name on the next check comes from the old block, since no item has this id.
    EXPECT_EQ(confirmed.todayTotalMs, HOUR_MS);
    EXPECT_EQ(confirmed.running->taskName, "One");

    // Started yesterday evening: only the part since midnight counts.
    WidgetSnapshot overnight = base;
    overnight.running->startTime = utc(2024, 5, 14, 22);
    // The timer ran 12 hours, from 22:00 to 10:00, but just the 10 after midnight join the stored
    // hour.
    EXPECT_EQ(overnight.applying(std::nullopt, now, calc).todayTotalMs, HOUR_MS + 10 * HOUR_MS);
    // A total of another day no longer counts: the banked part starts today's.
    WidgetSnapshot stale = overnight;
    // With yesterday's key the stored hour is dropped, leaving 10 h, and the key has to move to
    // today along with the new total. If it stayed behind, the banked time would be thrown away at
    // the next reading.
    stale.todayKey = "2024-05-14";
    const WidgetSnapshot stopped = stale.applying(std::nullopt, now, calc);
    EXPECT_EQ(stopped.todayTotalMs, 10 * HOUR_MS);
    EXPECT_EQ(stopped.todayKey, "2024-05-15");
    EXPECT_EQ(stopped.todayTotal(now, calc), stale.todayTotal(now, calc));
}

TEST(WidgetSnapshot, IdsMatchInTheirComposedForm) {
    // Only the composition of characters is evened out. Case still matters, and so does the accent
    // itself, as the refused pairs below show.
    EXPECT_TRUE(sameId("caf\u00e9", "cafe\u0301"));
    EXPECT_TRUE(sameId("t1", "t1"));
    EXPECT_FALSE(sameId("t1", "T1"));
    EXPECT_FALSE(sameId("caf\u00e9", "cafe"));
}

TEST(WidgetSnapshot, TodayTotal) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);
    WidgetSnapshot s = fullSnapshot();
    s.running.reset();
    s.todayTotalMs = 1000;

    EXPECT_EQ(s.todayTotal(now, calc), 1000);
    s.todayKey = "2024-05-14";
    // With no block running, a total recorded under another day counts as zero.
    EXPECT_EQ(s.todayTotal(now, calc), 0);  // another day's total
    // Started yesterday evening: only the part since midnight counts.
    s.running = Running{"t1", "One", "#c62828", utc(2024, 5, 14, 22), std::nullopt};
    // Yesterday's stored 1000 ms is ignored while the running part still counts, so the result is
    // exactly the 10 hours since midnight.
    EXPECT_EQ(s.todayTotal(now, calc), 10 * HOUR_MS);
    s.todayKey.reset();  // no recorded day keeps the total
    EXPECT_EQ(s.todayTotal(now, calc), 1000 + 10 * HOUR_MS);
    s.todayTotalMs = std::numeric_limits<int64_t>::max();
    // Adding 10 hours to the largest value would overflow, so the sum stops at the maximum and
    // does not wrap to a negative number.
    EXPECT_EQ(s.todayTotal(now, calc), std::numeric_limits<int64_t>::max());

    // The day the clocks go forward in Prague.
    WidgetSnapshot prague = fullSnapshot();
    prague.todayKey = "2024-03-31";
    prague.todayTotalMs = 0;
    prague.running = Running{"t1", "One", "#c62828", utc(2024, 3, 30, 22), std::nullopt};
    // Local midnight was 23:00 UTC, so 11 hours have really passed by 10:00 UTC: 11 * 3600000 =
    // 39600000. The wall clock already reads 12:00, so counting by clock time would give an hour
    // too much.
    EXPECT_EQ(prague.todayTotal(at(utc(2024, 3, 31, 10)), zone("Europe/Prague")), 39600000);
}

TEST(WidgetSnapshot, HeatGridAndLastTask) {
    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);
    WidgetSnapshot s = fullSnapshot();
    s.running = Running{"t1", "One", "#c62828", NOW - 30 * MINUTE_MS, std::nullopt};
    // The stored 45 min 59.999 s plus 30 running minutes make 75 min 59.999 s. The grid drops the
    // remainder, so the cell holds 75, not 76.
    s.todayTotalMs = 45 * MINUTE_MS + 59999;
    s.heatDays = std::vector<int64_t>{4, 5, 9};
    const auto grid = s.heatGrid(now, 8, calc);
    ASSERT_TRUE(grid);
    // Today's cell is the live total in whole minutes, not the stored 9.
    EXPECT_EQ(grid->cells[7], (std::vector<int64_t>{4, 5, 75, -1, -1, -1, -1}));
    // Built yesterday: the days shift back, today still live.
    s.heatEndKey = "2024-05-14";
    s.todayKey = "2024-05-14";
    // The 9 now belongs to Tuesday and the 5 to Monday, while the 4 moves into the week before.
    // Today shows 30 because the total stored under yesterday's key no longer counts.
    EXPECT_EQ(s.heatGrid(now, 8, calc)->cells[7], (std::vector<int64_t>{5, 9, 30, -1, -1, -1, -1}));

    s.heatDays = std::vector<int64_t>{};
    // An empty list is treated like a missing one: no grid at all, not a grid of zeros.
    EXPECT_EQ(s.heatGrid(now, 8, calc), std::nullopt);
    s.heatDays.reset();
    EXPECT_EQ(s.heatGrid(now, 8, calc), std::nullopt);

    // The list is kept with the most relevant task first, so the last task is its front element,
    // and there is none when the list is empty.
    EXPECT_EQ(s.lastTask(), s.tasks.front());
    s.tasks.clear();
    EXPECT_EQ(s.lastTask(), std::nullopt);
}

}  // namespace
}  // namespace horavo
