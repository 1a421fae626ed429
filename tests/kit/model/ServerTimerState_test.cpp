/*
 * Checks how the server's timer state is read from JSON and written back. Decoding is uneven on
 * purpose: an unreadable start time becomes absent, while a wrong type in the other two fields
 * throws.
 */
#include "kit/model/ServerTimerState.h"

#include <gtest/gtest.h>

#include "tests/kit/model/ServerCoding.h"

namespace horavo {
namespace {

ServerTimerState decode(std::string_view json) { return coding::decode<ServerTimerState>(json); }

// Numbers lose their fraction towards zero, so -1.5 gives -1, whereas a time given as text is
// rounded: 0.0005 s is half a millisecond and gives 1. The value 9223372036854775808.0 is 2^63,
// one past the largest 64-bit integer, and is therefore unreadable; the two limits themselves must
// be read exactly.
TEST(ServerTimerState, ReadsTheStartLeniently) {
    struct Case {
        const char* json;
        std::optional<int64_t> startTime;
    };
    const Case cases[] = {
        {R"({})", std::nullopt},
        {R"({"startTime":86400000})", 86400000},
        {R"({"startTime":86400000.9})", 86400000},
        {R"({"startTime":-1.5})", -1},
        {R"({"startTime":"1970-01-02T00:00:00Z"})", 86400000},
        {R"({"startTime":"1970-01-01T00:00:00.0005Z"})", 1},
        {R"({"startTime":null})", std::nullopt},
        {R"({"startTime":true})", std::nullopt},
        {R"({"startTime":"abc"})", std::nullopt},
        {R"({"startTime":[1]})", std::nullopt},
        {R"({"startTime":{}})", std::nullopt},
        // Beyond 64 bits: unreadable, not a clamped instant.
        {R"({"startTime":1e30})", std::nullopt},
        {R"({"startTime":-1e30})", std::nullopt},
        {R"({"startTime":9223372036854775808.0})", std::nullopt},
        {R"({"startTime":9223372036854775807})", INT64_C(9223372036854775807)},
        {R"({"startTime":-9223372036854775808})", INT64_MIN},
    };
    for (const auto& c : cases) {
        const ServerTimerState state = decode(c.json);
        EXPECT_EQ(state.startTime, c.startTime) << c.json;
        EXPECT_FALSE(state.running) << c.json;
        EXPECT_EQ(state.taskId, std::nullopt) << c.json;
    }
}

TEST(ServerTimerState, RunningAndTaskAreStrict) {
    EXPECT_EQ(decode(R"({"running":true,"taskId":"t1","startTime":5,"extra":[1,2]})"),
              (ServerTimerState{true, "t1", 5}));
    EXPECT_EQ(decode(R"({"running":null,"taskId":null})"), ServerTimerState{});
    for (const char* bad : {R"({"running":"true"})", R"({"running":1})", R"({"taskId":42})", R"({"taskId":false})",
                            R"([])", R"("running")", R"(null)"}) {
        EXPECT_THROW(decode(bad), DecodingError) << bad;
    }
}

TEST(ServerTimerState, EncodesOnlyWhatIsPresent) {
    const JSONEncoder encoder = HoravoJSON::encoder();
    // The running flag is written even when false; the optional fields appear only when set.
    EXPECT_EQ(encoder.encode(ServerTimerState{}), R"({"running":false})");
    EXPECT_EQ(encoder.encode(ServerTimerState{true, "t\"1", -5}), R"({"running":true,"startTime":-5,"taskId":"t\"1"})");
    const ServerTimerState state{true, "task-42", 1700000000123};
    EXPECT_EQ(decode(encoder.encode(state)), state);
}

}  // namespace
}  // namespace horavo
