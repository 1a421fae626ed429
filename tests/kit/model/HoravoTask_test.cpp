/*
 * Covers tasks, their time entries and their groups: decoding and encoding, derived values such as
 * totals and accent colours, and equality with hashing. Most JSON goes through the decode and
 * encode helpers for the server form, while one test also uses the plain coders, whose dates are
 * integers. A task's entries sit in a list that copies share until one of them is changed, so
 * several tests check values and storage addresses together.
 */
#include "kit/model/HoravoTask.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/kit/model/ServerCoding.h"
#include "kit/model/TaskGroup.h"
#include "kit/model/TimeEvent.h"

namespace horavo {
namespace {

using coding::decode;
using coding::encode;

// Leaves the payment record and the paid amount unset; tests that need them set them afterwards
// through edit().
TimeEvent entry(std::string id, int64_t fromMs, int64_t toMs) {
    return TimeEvent{std::move(id), Date::fromMs(fromMs), Date::fromMs(toMs), "work", "t1"};
}

// Midnight UTC at the start of 2024, in epoch milliseconds; the decoding test relies on it
// matching the ISO texts in its JSON.
constexpr int64_t JAN_1_2024 = 1704067200000;

TEST(HoravoTask, MinimalTaskTakesItsDefaults) {
    // The second text spells out every optional member as null and adds an unknown one. Both must
    // decode to the same task as the short text.
    for (const char* json : {R"({"id":"task-42","name":"Write"})",
                             R"({"id":"task-42","name":"Write","hidden":null,"events":null,"createdAt":null,
                                 "updatedAt":null,"userId":null,"taskGroupId":null,"taskGroup":null,"other":{}})"}) {
        const auto task = decode<HoravoTask>(json);
        EXPECT_EQ(task, (HoravoTask{"task-42", "Write"})) << json;
        EXPECT_EQ(task.totalMs(), 0);
        EXPECT_EQ(task.latestEventFrom(), std::nullopt);
        EXPECT_EQ(task.accentHex(), "#4e342e");
    }
    // Keys come out sorted and unset optionals are left out, but events and hidden are written
    // even at their defaults.
    EXPECT_EQ(encode(HoravoTask{"task-42", "Write"}), R"({"events":[],"hidden":false,"id":"task-42","name":"Write"})");
}

TEST(HoravoTask, DecodesEveryField) {
    const auto task = decode<HoravoTask>(R"({
        "id": "t1", "name": "Write", "hidden": true,
        "createdAt": "2024-01-01T00:00:00.000Z", "updatedAt": 1704067260000,
        "userId": "u1", "taskGroupId": "g-elsewhere",
        "events": [{"id": "e1", "from": "2024-01-01T00:00:00Z", "to": "2024-01-01T01:00:00.000Z",
                    "name": "work", "taskId": "t1", "paymentRecordId": "p1", "paidAmount": 12.5}],
        "taskGroup": {"id": "g1", "name": "Group", "color": " #ABCDEF "}})");
    // The JSON gives one date as ISO text and the other as integer milliseconds, 60000 past the
    // first; the server decoder takes both forms.
    HoravoTask expected{"t1", "Write", true, Date::fromMs(JAN_1_2024), Date::fromMs(JAN_1_2024 + MINUTE_MS), "u1",
                        "g-elsewhere"};
    expected.events.push_back(entry("e1", JAN_1_2024, JAN_1_2024 + HOUR_MS));
    expected.events.edit()[0].paymentRecordId = "p1";
    expected.events.edit()[0].paidAmount = 12.5;
    // The colour is stored exactly as received, spaces included; trimming happens only when the
    // accent is asked for. The task's own group id may differ from the id of the embedded group,
    // and both are kept.
    expected.taskGroup = TaskGroupRef{"g1", "Group", " #ABCDEF "};
    EXPECT_EQ(task, expected);
    EXPECT_EQ(task.events[0].durationMs(), HOUR_MS);
    EXPECT_EQ(task.accentHex(), "#ABCDEF");

    // A round trip through the server coders keeps everything.
    EXPECT_EQ(decode<HoravoTask>(encode(task)), task);
}

TEST(HoravoTask, WrongKindsFailTheWholeTask) {
    // Each text has a single fault, some of them inside an entry or the group. One bad entry must
    // fail the task and not be dropped silently, which would falsify the totals.
    const char* bad[] = {
        R"({"name":"Write"})",
        R"({"id":null,"name":"Write"})",
        R"({"id":7,"name":"Write"})",
        R"({"id":"t","name":"Write","hidden":"true"})",
        R"({"id":"t","name":"Write","hidden":0})",
        R"({"id":"t","name":"Write","events":{}})",
        R"({"id":"t","name":"Write","events":[null]})",
        R"({"id":"t","name":"Write","events":[{"id":"e","from":0,"to":0,"name":"n"}]})",
        R"({"id":"t","name":"Write","events":[{"id":"e","from":"yesterday","to":0,"name":"n","taskId":"t"}]})",
        R"({"id":"t","name":"Write","events":[{"id":"e","from":0,"to":0,"name":"n","taskId":"t","paidAmount":"5"}]})",
        R"({"id":"t","name":"Write","taskGroup":{"id":"g"}})",
        R"({"id":"t","name":"Write","taskGroup":[]})",
        R"({"id":"t","name":"Write","createdAt":true})",
        R"({"id":"t","name":"Write","userId":5})",
        R"([{"id":"t","name":"Write"}])",
    };
    for (const char* json : bad) EXPECT_THROW(decode<HoravoTask>(json), DecodingError) << json;
}

TEST(HoravoTask, DurationsTotalsAndLatestStart) {
    HoravoTask task{"t1", "Write"};
    // The total is 1 h for "late", 0 for "backwards", which ends before it starts, 1 min for
    // "same-start" and 1 h for "early". The entries are out of order, so the latest start cannot
    // be read from the last one.
    task.events = {
        entry("late", JAN_1_2024 + 5 * HOUR_MS, JAN_1_2024 + 6 * HOUR_MS),
        entry("backwards", JAN_1_2024 + MINUTE_MS, JAN_1_2024),
        entry("same-start", JAN_1_2024 + 5 * HOUR_MS, JAN_1_2024 + 5 * HOUR_MS + MINUTE_MS),
        entry("early", JAN_1_2024, JAN_1_2024 + HOUR_MS),
    };
    EXPECT_EQ(task.events[1].durationMs(), 0);
    EXPECT_EQ(task.events[0].fromMs(), JAN_1_2024 + 5 * HOUR_MS);
    EXPECT_EQ(task.totalMs(), 2 * HOUR_MS + MINUTE_MS);
    EXPECT_EQ(task.latestEventFrom(), Date::fromMs(JAN_1_2024 + 5 * HOUR_MS));

    // Server values at the edges of the range saturate.
    task.events = {entry("huge", INT64_MIN, INT64_MAX), entry("more", 0, INT64_MAX)};
    // The real span is 2^64 - 1 ms, more than int64_t holds, and adding the second entry would
    // overflow again. Signed overflow is undefined, so both the subtraction and the sum have to
    // clamp.
    EXPECT_EQ(task.events[0].durationMs(), INT64_MAX);
    EXPECT_EQ(task.totalMs(), INT64_MAX);
    // These dates decode without an error although they lie far outside int64_t; they must be
    // clamped before conversion, since casting such a double is undefined.
    const auto far = decode<TimeEvent>(R"({"id":"e","from":-1e300,"to":1e300,"name":"n","taskId":"t"})");
    EXPECT_EQ(far.durationMs(), INT64_MAX);
}

TEST(HoravoTask, AccentColours) {
    struct Case {
        std::optional<TaskGroupRef> group;
        std::string colour;
    };
    const std::string groupPreset(Accent::groupAccentHex("g1"));
    const std::string ownPreset(Accent::taskAccentHex("task-42"));
    // If the two presets were equal, the cases below could not tell a group's colour from the
    // task's own.
    ASSERT_NE(groupPreset, ownPreset);
    // A colour counts only as '#' with six hex digits after spaces and tabs are trimmed, and its
    // letter case is kept. A trailing newline is not trimmed, so that case falls back to the
    // preset for the group's id.
    const Case cases[] = {
        {TaskGroupRef{"g1", "G", "\t#AbCdEf  "}, "#AbCdEf"},
        {TaskGroupRef{"g1", "G", "#abcde"}, groupPreset},
        {TaskGroupRef{"g1", "G", "red"}, groupPreset},
        {TaskGroupRef{"g1", "G", "#abcdef\n"}, groupPreset},
        {TaskGroupRef{"g1", "G", std::nullopt}, groupPreset},
        {std::nullopt, ownPreset},
    };
    for (const auto& c : cases) {
        HoravoTask task{"task-42", "Write"};
        task.taskGroupId = "g1";  // never consulted for the colour
        task.taskGroup = c.group;
        EXPECT_EQ(task.accentHex(), c.colour) << (c.group ? c.group->color.value_or("<none>") : "<no group>");
    }
    // A full group follows the same rule as the short reference inside a task, so both show one
    // colour for the same id.
    EXPECT_EQ(TaskGroup("g1", "G", "bad", {}).accentHex(), groupPreset);
    EXPECT_EQ(TaskGroup("g1", "G", " #123456", {}).accentHex(), "#123456");
    EXPECT_EQ((TaskGroupRef{"g1", "G", "#FFFFFF"}).accentHex(), "#FFFFFF");
}

TEST(HoravoTask, EqualityAndHashing) {
    HoravoTask a{"t1", "Write"};
    a.events = {entry("e1", 0, HOUR_MS)};
    HoravoTask b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HoravoTask>{}(a), std::hash<HoravoTask>{}(b));
    // An amount of zero is not the same as no amount, so b now differs from a.
    b.events.edit()[0].paidAmount = 0.0;
    EXPECT_NE(a, b);
    HoravoTask c = b;
    c.events.edit()[0].paidAmount = -0.0;
    EXPECT_EQ(b, c);
    // Since 0.0 == -0.0, the hashes must agree too; hashing the raw bits would break the hash set
    // below.
    EXPECT_EQ(std::hash<HoravoTask>{}(b), std::hash<HoravoTask>{}(c));

    const std::unordered_set<HoravoTask> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
    // A missing colour and an empty one are different values; only the third reference repeats an
    // earlier one.
    const std::unordered_set<TaskGroupRef> refs{{"g", "G", std::nullopt}, {"g", "G", ""}, {"g", "G", std::nullopt}};
    EXPECT_EQ(refs.size(), 2u);
}

// Copies share their entries until one of them changes its list; a change
// is seen by that copy alone, whichever copy makes it and whichever copies
// are dropped, and the hash of a list is that of its entries.
TEST(HoravoTask, CopiesShareEntriesUntilOneChanges) {
    HoravoTask original{"t1", "Write"};
    original.events = {entry("e1", 0, HOUR_MS), entry("e2", HOUR_MS, 2 * HOUR_MS)};
    const HoravoTask snapshot = original;
    HoravoTask copy = original;
    EXPECT_TRUE(copy.events.sharesWith(original.events));

    // The first change gives the copy its own storage; the edit after it works on that storage and
    // leaves the original alone.
    copy.events.push_back(entry("e3", 2 * HOUR_MS, 3 * HOUR_MS));
    copy.events.edit()[0].name = "changed";
    EXPECT_FALSE(copy.events.sharesWith(original.events));
    EXPECT_EQ(original, snapshot);
    EXPECT_EQ(original.events.size(), 2u);
    EXPECT_EQ(copy.events.size(), 3u);
    EXPECT_EQ(copy.events[0].name, "changed");
    EXPECT_EQ(copy.totalMs(), 3 * HOUR_MS);

    // The original changes and is dropped; the snapshot still reads its entries.
    original.events.edit()[1].to = Date::fromMs(5 * HOUR_MS);
    // The original's second entry now ends at 5 h, but the snapshot holds the old storage and
    // still reads 2 h.
    EXPECT_EQ(snapshot.events[1].toMs(), 2 * HOUR_MS);
    original = HoravoTask{"t1", "Write"};
    // Replacing the original released its hold on the entries, so the snapshot must keep them
    // alive by itself.
    EXPECT_EQ(snapshot.totalMs(), 2 * HOUR_MS);
    EXPECT_EQ(snapshot.events[1].id, "e2");

    // A list alone in its storage changes in place.
    const TimeEvent* before = copy.events.data();
    copy.events.edit()[1].name = "again";
    // An unchanged address proves that no copy was made: the list had already left the shared
    // storage and has no other holder.
    EXPECT_EQ(copy.events.data(), before);

    // An ordinary vector of the same entries serves as the reference for hash and encoding, and
    // then as the source of a list with storage of its own.
    std::vector<TimeEvent> plain(snapshot.events.begin(), snapshot.events.end());
    EXPECT_EQ(hashValue(snapshot.events), hashValue(plain));
    EXPECT_EQ(encode(snapshot), encode(HoravoTask{"t1", "Write", false, {}, {}, {}, {}, plain}));
    EXPECT_EQ(decode<HoravoTask>(encode(snapshot)), snapshot);
    // Distinct storage, equal entries: equal.
    EXPECT_EQ((HoravoTask{"t1", "Write", false, {}, {}, {}, {}, plain}), snapshot);
}

TEST(TaskGroup, DecodingAndEncoding) {
    const auto group = decode<TaskGroup>(
        R"({"id":"g1","name":"Group","color":null,"userId":"u1","createdAt":0,"taskIds":["t1","t2"]})");
    TaskGroup expected("g1", "Group", std::nullopt, {"t1", "t2"});
    expected.userId = "u1";
    expected.createdAt = Date::fromMs(0);
    EXPECT_EQ(group, expected);
    EXPECT_EQ(encode(expected),
              R"({"createdAt":"1970-01-01T00:00:00.000Z","id":"g1","name":"Group","taskIds":["t1","t2"],"userId":"u1"})");
    // An empty taskIds is still written, because decoding requires the member, while the unset
    // optionals are left out.
    EXPECT_EQ(encode(TaskGroup("g", "G", std::nullopt, {})), R"({"id":"g","name":"G","taskIds":[]})");

    for (const char* bad : {R"({"id":"g1","name":"Group"})", R"({"id":"g1","name":"Group","taskIds":null})",
                            R"({"id":"g1","name":"Group","taskIds":["t1",2]})",
                            R"({"id":"g1","name":"Group","taskIds":[],"color":1})"}) {
        EXPECT_THROW(decode<TaskGroup>(bad), DecodingError) << bad;
    }
    EXPECT_EQ(decode<TaskGroupRef>(R"({"id":"g","name":"G","color":null})"), (TaskGroupRef{"g", "G", std::nullopt}));
}

TEST(TimeEvent, EveryFieldButTwoIsRequired) {
    const std::vector<std::string> members{R"("id":"e")", R"("from":0)", R"("to":60000)", R"("name":"n")",
                                           R"("taskId":"t")"};
    // Builds an object with one member replaced, or left out when the replacement is empty. An
    // index past the end keeps them all.
    auto object = [&](std::size_t skip, std::string_view replacement) {
        std::string json = "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string member = i == skip ? std::string(replacement) : members[i];
            if (member.empty()) continue;
            // Testing the length and not the index avoids a leading comma when the first member is
            // the one left out.
            if (json.size() > 1) json += ',';
            json += member;
        }
        return json + "}";
    };
    EXPECT_EQ(decode<TimeEvent>(object(members.size(), "")),
              (TimeEvent{"e", Date::fromMs(0), Date::fromMs(60000), "n", "t"}));
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The part before the colon keeps its quotes, so adding ":null" gives a complete member.
        const std::string key = members[i].substr(0, members[i].find(':'));
        EXPECT_THROW(decode<TimeEvent>(object(i, "")), DecodingError) << key;
        EXPECT_THROW(decode<TimeEvent>(object(i, key + ":null")), DecodingError) << key;
    }
    // In the plain context dates are integer milliseconds only.
    EXPECT_THROW(JSONDecoder{}.decode<TimeEvent>(object(1, R"("from":"1970-01-01T00:00:00Z")")), DecodingError);
    // The plain encoder keeps the declared order of the fields and writes dates as integers,
    // unlike the server form with its sorted keys and ISO texts.
    EXPECT_EQ(JSONEncoder{}.encode(TimeEvent{"e", Date::fromMs(1), Date::fromMs(2), "n", "t", std::nullopt, 1.5}),
              R"({"id":"e","from":1,"to":2,"name":"n","taskId":"t","paidAmount":1.5})");
}

}  // namespace
}  // namespace horavo
