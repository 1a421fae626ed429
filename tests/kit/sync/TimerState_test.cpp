// The timer engine's state records and the persisted JSON that processes
// exchange through a shared defaults suite.

#include "kit/sync/TimerState.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

// Checks the saved text of a timer state, what the decoder accepts and refuses, the shape of
// operation ids, and two stores. fullState() is the common sample: its text is fixed literally,
// decoded back, and later saved and loaded through the stores. A failed decode gives an empty
// optional instead of throwing, and a store's load() reports unusable data the same way. The
// DefaultsTimerStoreTest cases run once over a suite in memory and once over an SQLite file.
TimerEngineState fullState() {
    // The two stops differ on purpose: op-2 has no start override and op-3 has an override of 0,
    // so the sample shows that zero is a value and not the same as absent.
    return TimerEngineState{
        RunningTimer{"t1", 1000, true},
        {TimerOp::switchTo("op-1", "t1", 1000), TimerOp::stop("op-2", "t1", 2000, std::nullopt),
         TimerOp::stop("op-3", "t1", 3000, 0), TimerOp::adjustStart("op-4", "t2", 500)},
        "u1",
        9007199254740993,  // 2^53 + 1: survives only as an integer token
        true,
    };
}

TEST(PersistedTimerState, EncodesTheFixedLayout) {
    // The whole text is compared, so member order and spacing count. op-2 is written without
    // startOverride, while op-3 keeps its 0.
    EXPECT_EQ(encodeTimerEngineState(fullState()),
              R"({"running":{"taskId":"t1","startTime":1000,"pending":true},"queue":[)"
              R"({"switchTo":{"id":"op-1","taskId":"t1","at":1000}},)"
              R"({"stop":{"id":"op-2","taskId":"t1","at":2000}},)"
              R"({"stop":{"id":"op-3","taskId":"t1","at":3000,"startOverride":0}},)"
              R"({"adjustStart":{"id":"op-4","taskId":"t2","newStart":500}}],)"
              R"("userId":"u1","updatedAt":9007199254740993,"legacyServer":true})");
    // No timer and no user: neither member is written; the queue always is.
    const auto bare = TimerEngineState::empty(std::nullopt, 0);
    EXPECT_EQ(encodeTimerEngineState(bare), R"({"queue":[],"updatedAt":0,"legacyServer":false})");
    // decode returns an optional, and an empty one never equals a state, so a refused document
    // fails this comparison too.
    for (const auto& state : {fullState(), bare}) {
        EXPECT_EQ(decodeTimerEngineState(encodeTimerEngineState(state)), state);
    }
}

TEST(PersistedTimerState, DecodesWhatOtherWritersMayWrite) {
    struct Case {
        const char* name;
        const char* json;
        std::optional<TimerEngineState> expected;
    };
    const auto bare = TimerEngineState::empty(std::nullopt, 7);
    // Each accepted variant starts from bare and changes just the fields its rows are about, so a
    // mismatch points at those.
    auto withStop = bare;
    withStop.queue = {TimerOp::stop("a", "t", 5, std::nullopt)};
    auto running = bare;
    running.running = RunningTimer{"t", -5, false};
    auto extremes = bare;
    extremes.updatedAt = std::numeric_limits<int64_t>::max();
    extremes.queue = {TimerOp::switchTo("a", "t", std::numeric_limits<int64_t>::min())};
    // Doubles just beyond 2^63 in magnitude lie 2048 apart. So -2^63 - 1 rounds to -2^63 and is
    // accepted as this state, while -2^63 - 2049 rounds to -2^63 - 2048 and is refused.
    auto atMinimum = bare;
    atMinimum.updatedAt = std::numeric_limits<int64_t>::min();

    // Decoding is all or nothing: one bad operation, such as an "at" given as the text "5",
    // refuses the whole document instead of shortening the queue. Optional members may be null or
    // absent; queue, updatedAt and legacyServer must be there with the right type.
    const Case cases[] = {
        {"nulls are absent", R"({"running":null,"queue":[{"stop":{"id":"a","taskId":"t","at":5,"startOverride":null}}],"userId":null,"updatedAt":7,"legacyServer":false})", withStop},
        {"any member order, unknown members ignored", R"({"legacyServer":false,"extra":[1,{"x":2}],"updatedAt":7,"queue":[{"stop":{"at":5,"note":"x","taskId":"t","id":"a"},"note":true}]})", withStop},
        {"a running timer", R"({"queue":[],"updatedAt":7,"legacyServer":false,"running":{"pending":false,"startTime":-5,"taskId":"t","x":0}})", running},
        {"64-bit extremes", R"({"queue":[{"switchTo":{"id":"a","taskId":"t","at":-9223372036854775808}}],"updatedAt":9223372036854775807,"legacyServer":false})", extremes},
        {"two case names", R"({"queue":[{"switchTo":{"id":"a","taskId":"t","at":5},"stop":{"id":"a","taskId":"t","at":5}}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"no case name", R"({"queue":[{"note":{"id":"a","taskId":"t","at":5}}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"an empty operation", R"({"queue":[{}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"a null case", R"({"queue":[{"stop":null}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"a case missing a field", R"({"queue":[{"adjustStart":{"id":"a","taskId":"t"}}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"one bad operation among good ones", R"({"queue":[{"stop":{"id":"a","taskId":"t","at":5}},{"stop":{"id":"b","taskId":"t","at":"5"}}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"queue missing", R"({"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"queue null", R"({"queue":null,"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"updatedAt missing", R"({"queue":[],"legacyServer":false})", std::nullopt},
        {"legacyServer missing", R"({"queue":[],"updatedAt":7})", std::nullopt},
        {"updatedAt 1.5", R"({"queue":[],"updatedAt":1.5,"legacyServer":false})", std::nullopt},
        {"updatedAt 2^63", R"({"queue":[],"updatedAt":9223372036854775808,"legacyServer":false})", std::nullopt},
        // Every number is a double: this one's nearest double lies below -2^63.
        {"updatedAt below -2^63", R"({"queue":[],"updatedAt":-9223372036854777857,"legacyServer":false})", std::nullopt},
        {"updatedAt far beyond 64 bits", R"({"queue":[],"updatedAt":123456789012345678901234567890,"legacyServer":false})", std::nullopt},
        // ... while -2^63 - 1 is nearest to -2^63 itself, which is in range.
        {"updatedAt at -2^63 - 1", R"({"queue":[],"updatedAt":-9223372036854775809,"legacyServer":false})", atMinimum},
        {"updatedAt as text", R"({"queue":[],"updatedAt":"7","legacyServer":false})", std::nullopt},
        {"legacyServer as a number", R"({"queue":[],"updatedAt":7,"legacyServer":0})", std::nullopt},
        {"startOverride 2^63", R"({"queue":[{"stop":{"id":"a","taskId":"t","at":5,"startOverride":9223372036854775808}}],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"running without pending", R"({"running":{"taskId":"t","startTime":1},"queue":[],"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"a user id that is a number", R"({"queue":[],"userId":5,"updatedAt":7,"legacyServer":false})", std::nullopt},
        {"a top-level array", R"([{"queue":[],"updatedAt":7,"legacyServer":false}])", std::nullopt},
        {"truncated text", R"({"queue":[],"updatedAt":7,"legacy)", std::nullopt},
        {"empty text", "", std::nullopt},
        {"text that is not UTF-8", "{\"queue\":[],\"userId\":\"\xff\",\"updatedAt\":7,\"legacyServer\":false}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeTimerEngineState(c.json), c.expected) << c.name;
    }
}

TEST(PersistedTimerState, NestingBeyondTheLimitReadsAsNone) {
    // The brackets balance and sit under "x", an unknown member that would otherwise be ignored,
    // so depth is the one reason left to refuse the text.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    EXPECT_FALSE(decodeTimerEngineState(R"({"queue":[],"updatedAt":7,"legacyServer":false,"x":)" + deep + "}"));
}

TEST(PersistedTimerState, AnOperationObjectNamingTwoCasesFailsWithItsMessage) {
    // adjustStart is an empty object, yet the message expected below is about the number of keys
    // and not about its absent fields.
    const auto document = JSONDocument::parse(R"({"switchTo":{"id":"a","taskId":"t","at":5},"adjustStart":{}})");
    try {
        JSONDecoder{}.decode<TimerOp>(document.root());
        // FAIL returns from the test, so a decode that throws nothing cannot pass.
        FAIL() << "decoded";
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
}

TEST(TimerOpIds, AreOpAndEightUpperCaseHexDigitsOfANewUuid) {
    const std::regex shape("op-[0-9A-F]{8}");
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const auto id = newTimerOpId();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        ids.insert(id);
    }
    // With evenly random digits, 200 ids make 19900 pairs over 2^32 values, so a chance repeat
    // comes about once in 216,000 runs.
    EXPECT_EQ(ids.size(), 200u);
}

TEST(TimerRecords, EqualityAndHashing) {
    // Equal records must hash alike. Unequal ones may collide, so no test asks for different
    // hashes.
    EXPECT_EQ(std::hash<RunningTimer>{}(RunningTimer{"t", 5, true}), std::hash<RunningTimer>{}(RunningTimer{"t", 5, true}));
    EXPECT_NE(RunningTimer("t", 5, true), RunningTimer("t", 5, false));
    // Same fields in another case are another operation.
    EXPECT_NE(TimerOp::switchTo("a", "t", 5), TimerOp::adjustStart("a", "t", 5));
    // An override equal to the stop time is still not the same as having none.
    EXPECT_NE(TimerOp::stop("a", "t", 5, std::nullopt), TimerOp::stop("a", "t", 5, 5));
    EXPECT_EQ(TimerOp::stop("a", "t", 5, 1).id(), "a");
    EXPECT_EQ(TimerOp::adjustStart("a", "t", 5).taskId(), "t");
    auto state = fullState();
    EXPECT_TRUE(state.hasPendingWork());
    state.queue.pop_back();
    EXPECT_NE(state, fullState());
    EXPECT_FALSE(TimerEngineState::empty("u", 1).hasPendingWork());
}

TEST(InMemoryTimerStore, HoldsOneCopy) {
    InMemoryTimerStore empty;
    // A store that was given nothing loads as none, not as an empty state.
    EXPECT_FALSE(empty.load());
    InMemoryTimerStore store(fullState());
    auto loaded = store.load();
    EXPECT_EQ(loaded, fullState());
    loaded->queue.clear();  // a copy: the held value is untouched
    EXPECT_EQ(store.load(), fullState());
    store.save(TimerEngineState::empty("u", 3));
    EXPECT_EQ(store.load(), TimerEngineState::empty("u", 3));
}

// Runs each TEST_P below against both kinds of suite; the parameter is true for SQLite. A fatal
// failure in SetUp keeps the test body from running, so the bodies may use suite_ without a null
// check.
class DefaultsTimerStoreTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) suite_ = SQLiteDefaultsSuite::open(dir_.path() / "suite.sqlite");
        else suite_ = std::make_shared<InMemoryDefaultsSuite>();
        ASSERT_TRUE(suite_);
    }
    // Declared before suite_ and so destroyed after it: the suite is let go while the directory
    // object still exists.
    test::ScratchDirectory dir_;
    std::shared_ptr<DefaultsSuite> suite_;
};

INSTANTIATE_TEST_SUITE_P(Suites, DefaultsTimerStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SQLite" : "InMemory"; });

TEST_P(DefaultsTimerStoreTest, SavesJSONDataUnderItsKey) {
    DefaultsTimerStore store(suite_, TIMER_ENGINE_STATE_KEY);
    EXPECT_FALSE(store.load());
    store.save(fullState());
    const auto json = encodeTimerEngineState(fullState());
    // The key is spelled out here instead of using the constant, so changing the constant's value
    // fails the test. A state saved under the old key would no longer be found.
    EXPECT_EQ(suite_->data("horavo.timer-engine.v1"), DefaultsData(json.begin(), json.end()));
    EXPECT_EQ(store.load(), fullState());
    EXPECT_EQ(store.load(), store.load());
    // Another key is another store.
    EXPECT_FALSE(DefaultsTimerStore(suite_, "horavo.other").load());
}

TEST_P(DefaultsTimerStoreTest, ValuesOfOtherKindsReadAsNone) {
    // The values below go straight into the suite, past save(), because the store itself would
    // write data of the right kind.
    DefaultsTimerStore store(suite_, TIMER_ENGINE_STATE_KEY);
    const auto json = encodeTimerEngineState(fullState());
    // Valid state JSON, but stored as text.
    ASSERT_TRUE(suite_->setString(TIMER_ENGINE_STATE_KEY, json));
    EXPECT_FALSE(store.load());
    ASSERT_TRUE(suite_->setInteger(TIMER_ENGINE_STATE_KEY, 5));
    EXPECT_FALSE(store.load());
    ASSERT_TRUE(suite_->setData(TIMER_ENGINE_STATE_KEY, std::string_view("not json")));
    EXPECT_FALSE(store.load());    // A zero-length value (a null data pointer underneath) is no JSON either.
    ASSERT_TRUE(suite_->setData(TIMER_ENGINE_STATE_KEY, std::string_view()));
    EXPECT_FALSE(store.load());
}

TEST_P(DefaultsTimerStoreTest, AStateThatCannotBeEncodedKeepsTheStoredValue) {
    DefaultsTimerStore store(suite_, TIMER_ENGINE_STATE_KEY);
    store.save(fullState());
    auto bad = fullState();
    bad.running->taskId = "\xff\xfe";  // not UTF-8: the writer refuses it
    // save returns normally although nothing was written; the caller learns of it only by loading,
    // which still gives the earlier state.
    store.save(bad);
    EXPECT_EQ(store.load(), fullState());
}

TEST(DefaultsTimerStore, WithoutASuiteNothingIsStored) {
    // A null suite is accepted: save has no effect and load gives none, without either call
    // throwing.
    DefaultsTimerStore store(nullptr, TIMER_ENGINE_STATE_KEY);
    store.save(fullState());
    EXPECT_FALSE(store.load());
}

}  // namespace
}  // namespace horavo
