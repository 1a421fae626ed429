/*
 * Checks the table-driven JSON codec with small records made for the purpose. A record lists its
 * members in a static fields table, from which decoding, encoding, equality and hashing are
 * derived; Timer and Op replace one or both JSON directions with code of their own. JSONDecoder
 * and JSONEncoder in their plain form treat dates as integer milliseconds, while the HoravoJSON
 * pair adds ISO text for dates and sorted keys. Decoding is strict: unless a rule allows a
 * fallback, one bad member fails the whole value with DecodingError.
 */
#include "kit/model/Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "kit/model/HoravoJSON.h"

namespace horavo {
namespace {

enum class Shade { light, dark };
// The unnamed argument only selects the overload for this enumeration. The table ties each case to
// its JSON text, and its order is the order allCases returns.
constexpr auto rawValues(Shade) {
    using enum Shade;
    return std::array{RawValue{light, "light"}, RawValue{dark, "dark"}};
}

struct Child {
    std::string id;
    std::optional<std::string> color;
    friend bool operator==(const Child&, const Child&) = default;
    // The table takes the addresses of the members, so it has to come after their declarations.
    // The text is the JSON key and need not equal the member's name.
    static constexpr auto fields = std::tuple{
        field("id", &Child::id),
        optional("color", &Child::color),
    };
};

// Covers the member types the codec handles and the three ways to list them: field must be
// present, optional may be absent or null, and defaulted falls back to a set value when absent or
// null.
struct Sample {
    std::string id;
    int64_t count = 0;
    double amount = 0;
    bool flag = false;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Date> at;
    std::optional<Child> child;
    std::optional<JSONValue> extra;
    bool hidden = false;
    std::vector<Child> children;
    std::string label;
    std::map<std::string, double> totals;
    // Zero in a fresh Sample, but 7 after decoding JSON without "small": the fallback comes from
    // the table, not from this initializer. label behaves the same way with "none".
    int32_t small = 0;
    friend bool operator==(const Sample&, const Sample&) = default;
    // The plain encoder writes keys in this order, so moving an entry changes its output.
    static constexpr auto fields = std::tuple{
        field("id", &Sample::id),
        field("count", &Sample::count),
        field("amount", &Sample::amount),
        field("flag", &Sample::flag),
        field("when", &Sample::when),
        field("shade", &Sample::shade),
        optional("note", &Sample::note),
        optional("at", &Sample::at),
        optional("child", &Sample::child),
        optional("extra", &Sample::extra),
        defaulted("hidden", &Sample::hidden),
        defaulted("children", &Sample::children),
        defaulted("label", &Sample::label, "none"),
        defaulted("totals", &Sample::totals),
        defaulted("small", &Sample::small, 7),
    };
};

// Holds just the required members and no closing brace; withMembers adds the rest and the brace.
constexpr std::string_view MINIMAL = R"({"id":"s1","count":3,"amount":1.5,"flag":true,"when":0,"shade":"dark")";

// The minimal object with `more` members added at the end.
std::string withMembers(std::string_view more) {
    std::string json(MINIMAL);
    if (!more.empty()) json += "," + std::string(more);
    return json + "}";
}

// Dates must be whole milliseconds here; ISO text is refused.
Sample decodePlain(std::string_view json) { return JSONDecoder{}.decode<Sample>(json); }
// Dates may be milliseconds or ISO text here.
Sample decodeServer(std::string_view json) { return HoravoJSON::decoder().decode<Sample>(json); }

TEST(Codec, MinimalObjectTakesDefaultsAndAbsents) {
    const Sample s = decodePlain(withMembers(""));
    EXPECT_EQ(s.id, "s1");
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.amount, 1.5);
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.when, Date{0});
    EXPECT_EQ(s.shade, Shade::dark);
    EXPECT_FALSE(s.note || s.at || s.child || s.extra);
    EXPECT_FALSE(s.hidden);
    EXPECT_TRUE(s.children.empty());
    EXPECT_EQ(s.label, "none");
    EXPECT_TRUE(s.totals.empty());
    EXPECT_EQ(s.small, 7);
}

// Null must give exactly what leaving the member out gives, so the result is compared with the
// minimal object.
TEST(Codec, NullIsAbsentForOptionalsAndTheDefaultForDefaulted) {
    const Sample s = decodePlain(withMembers(
        R"("note":null,"at":null,"child":null,"extra":null,"hidden":null,"children":null,"label":null,"small":null)"));
    EXPECT_EQ(s, decodePlain(withMembers("")));
}

// Unknown members are skipped at the top and inside the nested child, however deep they go, and a
// null colour in a list element reads as absent.
TEST(Codec, FullObjectDecodes) {
    const Sample s = decodePlain(withMembers(
        R"("note":"n","at":86400000,"child":{"id":"c","color":"#fff","other":1},"extra":{"k":[1,null]},)"
        R"("hidden":true,"children":[{"id":"a"},{"id":"b","color":null}],"label":"L","totals":{"CZK":2.5,"EUR":1},)"
        R"("small":-5,"unknown":{"deep":[1,2,3]})"));
    EXPECT_EQ(s.note, "n");
    // JSON carries milliseconds while Date is built from seconds: 86400000 / 1000 = 86400.
    EXPECT_EQ(s.at, Date{86400});
    EXPECT_EQ(s.child, (Child{"c", "#fff"}));
    EXPECT_EQ(s.extra, JSONValue(JSONValue::Object{{"k", JSONValue::Array{1, nullptr}}}));
    EXPECT_TRUE(s.hidden);
    EXPECT_EQ(s.children, (std::vector<Child>{{"a", std::nullopt}, {"b", std::nullopt}}));
    EXPECT_EQ(s.label, "L");
    EXPECT_EQ(s.totals, (std::map<std::string, double>{{"CZK", 2.5}, {"EUR", 1}}));
    EXPECT_EQ(s.small, -5);
}

// Each text breaks a single rule in an otherwise good object, so a failure points at that rule.
// 9223372036854775808 is one more than the largest 64-bit integer.
TEST(Codec, StrictnessFailsTheWholeValue) {
    const char* failing[] = {
        // Required: missing, null or another kind.
        R"({"count":3,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":null,"count":3,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":5,"count":3,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        // Integers only from integral numbers in range.
        R"({"id":"s","count":12.5,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":true,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":"3","amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":9223372036854775808,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":1e19,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":100000000000000000000000,"amount":1.5,"flag":true,"when":0,"shade":"dark"})",
        // Numbers never from flags, flags only from true/false.
        R"({"id":"s","count":3,"amount":true,"flag":true,"when":0,"shade":"dark"})",
        R"({"id":"s","count":3,"amount":1.5,"flag":1,"when":0,"shade":"dark"})",
        R"({"id":"s","count":3,"amount":1.5,"flag":"true","when":0,"shade":"dark"})",
        // Unknown raw value, raw value of another kind.
        R"({"id":"s","count":3,"amount":1.5,"flag":true,"when":0,"shade":"Dark"})",
        R"({"id":"s","count":3,"amount":1.5,"flag":true,"when":0,"shade":1})",
        // Not an object at all.
        "[]", "null", "\"s\"",
    };
    for (const char* json : failing) EXPECT_THROW(decodePlain(json), DecodingError) << json;

    // A default stands in for a missing or null member only; a value of the wrong type still
    // fails. 2147483648 is one more than the largest 32-bit integer.
    const char* failingMembers[] = {
        R"("note":1)",                         // optional of another kind
        R"("child":{"color":"#fff"})",         // nested record missing a required field
        R"("child":[])",                       // nested record of another kind
        R"("children":[{"id":"a"},{"id":2}])", // one bad element
        R"("children":{})",                    // list of another kind
        R"("hidden":"yes")",                   // defaulted of another kind
        R"("totals":{"CZK":"2"})",             // bad map value
        R"("totals":[1])",                     // map of another kind
        R"("small":2147483648)",               // beyond the member's 32 bits
        R"("at":"2024-01-01")",                // ISO text is not a plain date
        R"("at":1.5)",                         // nor a fractional number of ms
    };
    for (const char* more : failingMembers) EXPECT_THROW(decodePlain(withMembers(more)), DecodingError) << more;
}

TEST(Codec, IntegersFromIntegralNumbers) {
    // Splices the literal in as text, so its exact spelling, such as 12.0 or 1e3, reaches the
    // parser.
    auto countOf = [](std::string_view literal) {
        return decodePlain(R"({"id":"s","count":)" + std::string(literal) +
                           R"(,"amount":1,"flag":true,"when":0,"shade":"dark"})")
            .count;
    };
    EXPECT_EQ(countOf("12.0"), 12);
    EXPECT_EQ(countOf("1e3"), 1000);
    EXPECT_EQ(countOf("-0"), 0);
    EXPECT_EQ(countOf("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(countOf("-9223372036854775808"), INT64_MIN);
    // The exponent form is read as a double; it rounds to exactly -2^63, which still fits.
    EXPECT_EQ(countOf("-9.2233720368547758e18"), INT64_MIN);
    // Doubles take integers too.
    EXPECT_EQ(decodePlain(R"({"id":"s","count":1,"amount":7,"flag":true,"when":0,"shade":"dark"})").amount, 7.0);
}

TEST(Codec, IntegersBeyond64BitsAreDoublesNotIntegers) {
    // A double member takes the nearest double; an integer member refuses it,
    // and so does the whole value.
    EXPECT_EQ(decodePlain(withMembers("").replace(MINIMAL.find("1.5"), 3, "123456789012345678901234567890")).amount,
              1.2345678901234568e29);
    // The second number is 2^64. The third is 2049 below -2^63, where doubles lie 2048 apart, so
    // it rounds to a value outside the range instead of back to -2^63.
    for (const char* big : {"123456789012345678901234567890", "18446744073709551616", "-9223372036854777857"}) {
        std::string json = withMembers("");
        // Swaps out the value of "count", which is the only member whose text contains ":3,".
        json.replace(json.find(":3,"), 3, std::string(":") + big + ",");
        EXPECT_THROW(decodePlain(json), DecodingError) << json;
        EXPECT_THROW(decodePlain(withMembers(std::string(R"("small":)") + big)), DecodingError) << big;
    }
    // Just past the signed range the nearest double is -2^63 itself, which is
    // integral and in range, as its own text -9.2233720368547758e18 is.
    std::string edge = withMembers("");
    edge.replace(edge.find(":3,"), 3, ":-9223372036854775809,");
    EXPECT_EQ(decodePlain(edge).count, INT64_MIN);
    // A record's whole double beyond 64 bits goes out as a long integer and
    // comes back unchanged.
    Sample s = decodePlain(withMembers(""));
    // The first literal is not a double and rounds to 2^64; the second is exactly 2048 below
    // -2^63.
    for (double value : {18446744073709551615.0, -9223372036854777856.0}) {
        s.amount = value;
        s.totals = {{"EUR", value}};
        const std::string json = JSONEncoder{}.encode(s);
        EXPECT_EQ(decodePlain(json), s) << json;
        // Encoding again must give the same text, so repeated saving does not let the number
        // drift.
        EXPECT_EQ(JSONEncoder{}.encode(decodePlain(json)), json);
    }
}

// The third "id" is a number and would fail a text member if it were read, so later duplicates are
// skipped, not just overruled.
TEST(Codec, UnknownKeysIgnoredAndFirstDuplicateCounts) {
    const Sample s = decodePlain(R"({"zzz":[{}],"id":"first","id":"second","id":3,"count":3,"amount":1.5,)"
                                 R"("flag":true,"when":0,"shade":"dark"})");
    EXPECT_EQ(s.id, "first");
}

// Numbers are milliseconds and may have a fraction; ISO text may carry an offset. 10:20:30.5 at
// +02:00 is 08:20:30.5 UTC, hence 1709626830.5 seconds.
TEST(Codec, ServerDateRule) {
    auto atOf = [](std::string_view literal) {
        return decodeServer(withMembers(R"("at":)" + std::string(literal))).at;
    };
    EXPECT_EQ(atOf("86400000"), Date{86400});
    EXPECT_EQ(atOf("86400000.5"), Date{86400000.5 / 1000.0});
    EXPECT_EQ(atOf(R"("1970-01-02T00:00:00Z")"), Date{86400});
    EXPECT_EQ(atOf(R"("2024-03-05T10:20:30.5+02:00")"), Date{1709626830.5});
    EXPECT_EQ(atOf("null"), std::nullopt);

    // Returns "decoded" when nothing was thrown, so an input accepted by mistake fails the
    // comparison.
    auto failure = [](const std::string& json) {
        try {
            decodeServer(json);
        } catch (const DecodingError& e) {
            return std::string(e.what());
        }
        return std::string("decoded");
    };
    // Digits in quotes are not milliseconds. The message repeats the text when the value was a
    // string and has no detail for other kinds.
    EXPECT_EQ(failure(withMembers(R"("at":"86400000")")), "Bad date 86400000");
    EXPECT_EQ(failure(withMembers(R"("at":true)")), "Bad date");
    EXPECT_EQ(failure(withMembers(R"("at":{})")), "Bad date");
    EXPECT_EQ(failure(withMembers(R"("at":[])")), "Bad date");
    // A required date given as null fails by the rule too.
    EXPECT_EQ(failure(R"({"id":"s","count":3,"amount":1.5,"flag":true,"when":null,"shade":"dark"})"), "Bad date");
}

// ISO text covers the years 0000 to 9999. The cases sit on both borders and one millisecond beyond
// them, where the encoder switches to a bare number.
TEST(Codec, ServerDatesBeyondFourDigitYearsTravelAsMilliseconds) {
    // ISO text cannot hold them; what the server encoder writes its decoder reads.
    const std::pair<int64_t, std::string> cases[] = {
        {-62167219200000, R"("0000-01-01T00:00:00.000Z")"},
        {253402300799999, R"("9999-12-31T23:59:59.999Z")"},
        {-62167219200001, "-62167219200001"},
        {253402300800000, "253402300800000"},
        {100000000000000000, "100000000000000000"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& [ms, written] : cases) {
        Sample s = decodePlain(withMembers(""));
        s.at = Date::fromMs(ms);
        const std::string json = HoravoJSON::encoder().encode(s);
        EXPECT_NE(json.find(R"("at":)" + written), std::string::npos) << json;
        const Sample back = decodeServer(json);
        EXPECT_EQ(back.at->ms(), ms) << json;
        // Writing the decoded record again must give the same text, so the choice between ISO text
        // and number is stable.
        EXPECT_EQ(HoravoJSON::encoder().encode(back), json);
    }
}

TEST(Codec, EncodingLeavesAbsentOptionalsOut) {
    const Sample minimal = decodePlain(withMembers(""));
    // Defaulted members are written even when they hold their default; only absent optionals are
    // left out.
    EXPECT_EQ(JSONEncoder{}.encode(minimal),
              R"({"id":"s1","count":3,"amount":1.5,"flag":true,"when":0,"shade":"dark",)"
              R"("hidden":false,"children":[],"label":"none","totals":{},"small":7})");
    // The server encoder sorts keys and writes dates as ISO text.
    EXPECT_EQ(HoravoJSON::encoder().encode(minimal),
              R"({"amount":1.5,"children":[],"count":3,"flag":true,"hidden":false,"id":"s1","label":"none",)"
              R"("shade":"dark","small":7,"totals":{},"when":"1970-01-01T00:00:00.000Z"})");
}

TEST(Codec, RoundTripsInBothContexts) {
    Sample s;
    s.id = "x\"y";
    // This is -(2^53 + 1), which a double cannot hold, so the test fails if integers pass through
    // a double on the way.
    s.count = -9007199254740993;
    s.amount = 0.1;
    s.flag = true;
    s.when = Date::fromMs(1709634030123);
    s.shade = Shade::dark;
    // Empty but present, so it must come back as an empty text and not as absent.
    s.note = "";
    s.at = Date{-0.001};
    s.child = Child{"c", "#abcdef"};
    s.extra = JSONValue(JSONValue::Array{1, "two", nullptr});
    s.hidden = true;
    s.children = {{"a", std::nullopt}, {"b", "#000000"}};
    s.label = "\xe2\x82\xac";
    s.totals = {{"EUR", 12.25}, {"CZK", -1}};
    s.small = INT32_MIN;
    for (const JSONEncoder& encoder : {JSONEncoder{}, HoravoJSON::encoder()}) {
        const std::string json = encoder.encode(s);
        // Takes the date rule from the encoder in use, so that both directions agree on the form
        // of dates.
        Sample back = JSONDecoder{encoder.dateRule}.decode<Sample>(json);
        // ISO text keeps the millisecond, not every bit of the double.
        EXPECT_EQ(back.when.ms(), s.when.ms());
        EXPECT_EQ(back.at->ms(), s.at->ms());
        // The dates were compared by millisecond above; copying them over lets the whole-record
        // comparison check the other members exactly.
        back.when = s.when;
        back.at = s.at;
        EXPECT_EQ(back, s) << json;
    }
    // Plain writes integer milliseconds; the server form has ISO text with ms and Z.
    const std::string plain = JSONEncoder{}.encode(s);
    EXPECT_NE(plain.find(R"("when":1709634030123)"), std::string::npos) << plain;
    const std::string server = HoravoJSON::encoder().encode(s);
    EXPECT_NE(server.find(R"("when":"2024-03-05T10:20:30.123Z")"), std::string::npos) << server;
    EXPECT_NE(server.find(R"("child":{"color":"#abcdef","id":"c"})"), std::string::npos) << server;
}

// NaN has no JSON form, and \xc3 starts a two-byte UTF-8 sequence that never ends. amount is reset
// in between so that the second failure can come only from id.
TEST(Codec, UnwritableValuesFailEncoding) {
    Sample s = decodePlain(withMembers(""));
    s.amount = std::nan("");
    EXPECT_THROW(JSONEncoder{}.encode(s), EncodingError);
    s.amount = 1;
    s.id = "\xc3";
    EXPECT_THROW(JSONEncoder{}.encode(s), EncodingError);
}

TEST(Codec, RawValueEnumerations) {
    EXPECT_EQ(rawValue(Shade::dark), "dark");
    EXPECT_EQ(fromRawValue<Shade>("light"), Shade::light);
    EXPECT_EQ(fromRawValue<Shade>("Light"), std::nullopt);
    EXPECT_EQ(allCases<Shade>(), (std::array{Shade::light, Shade::dark}));
    EXPECT_EQ(JSONEncoder{}.encode(std::vector{Shade::dark, Shade::light}), R"(["dark","light"])");
}

// A record with its own decoding, as a Part may give: lenient members.
struct Timer {
    bool running = false;
    std::optional<std::string> taskId;
    std::optional<int64_t> startTime;
    friend bool operator==(const Timer&, const Timer&) = default;
    // Used for encoding only, since decodeJSON below takes over decoding. That is why "running"
    // may be missing on input although it is listed as required.
    static constexpr auto fields = std::tuple{
        field("running", &Timer::running),
        optional("taskId", &Timer::taskId),
        optional("startTime", &Timer::startTime),
    };
    // The braces fill the members in their declared order. Only startTime is fully lenient: a
    // wrong type there reads as absent, while a wrong type for running or taskId still throws.
    static Timer decodeJSON(const KeyedDecoder& in) {
        return {in.decodeOr<bool>("running", false), in.decodeIfPresent<std::string>("taskId"),
                in.decodeFlexibleMs("startTime")};
    }
};

// Fractions of numbers are cut toward zero: 86400000.9 gives 86400000 and -1.5 gives -1. ISO text
// is rounded instead, so half a millisecond gives 1. Numbers beyond 64 bits stop at the nearest
// end of the range, and values that are no time at all read as absent.
TEST(Codec, HandWrittenDecodingAndFlexibleMilliseconds) {
    struct Case {
        const char* member;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {R"("startTime":86400000)", 86400000},
        {R"("startTime":86400000.9)", 86400000},
        {R"("startTime":-1.5)", -1},
        {R"("startTime":12.0)", 12},
        {R"("startTime":"1970-01-02T00:00:00Z")", 86400000},
        {R"("startTime":"1970-01-01T00:00:00.0005Z")", 1},
        {R"("startTime":1e30)", INT64_MAX},
        {R"("startTime":-1e30)", INT64_MIN},
        {R"("startTime":18446744073709551615)", INT64_MAX},
        {R"("startTime":"abc")", std::nullopt},
        {R"("startTime":true)", std::nullopt},
        {R"("startTime":null)", std::nullopt},
        {R"("startTime":{})", std::nullopt},
        {R"("other":1)", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string json = std::string("{") + c.member + "}";
        // Both decoders must agree, as the flexible form reads ISO text whatever the date rule is.
        for (const JSONDecoder& decoder : {JSONDecoder{}, HoravoJSON::decoder()})
            EXPECT_EQ(decoder.decode<Timer>(json), (Timer{false, std::nullopt, c.ms})) << json;
    }
    EXPECT_EQ(JSONDecoder{}.decode<Timer>(R"({"running":true,"taskId":"t"})"), (Timer{true, "t", std::nullopt}));
    EXPECT_THROW(JSONDecoder{}.decode<Timer>(R"({"running":"true"})"), DecodingError);
    EXPECT_THROW(JSONDecoder{}.decode<Timer>(R"({"taskId":5})"), DecodingError);
    EXPECT_THROW(JSONDecoder{}.decode<Timer>("[]"), DecodingError);
    // Encoding still comes from the table.
    EXPECT_EQ(JSONEncoder{}.encode(Timer{false, std::nullopt, std::nullopt}), R"({"running":false})");
}

// A record with its own encoding: one member named after its case.
struct Op {
    std::string id;
    int64_t at = 0;
    friend bool operator==(const Op&, const Op&) = default;
    // nested throws when "stop" is missing or is not an object, so an operation under another name
    // is refused rather than read as empty.
    static Op decodeJSON(const KeyedDecoder& in) {
        const KeyedDecoder body = in.nested("stop");
        return {body.decode<std::string>("id"), body.decode<int64_t>("at")};
    }
    // Builds the inner object from a temporary Body, whose table supplies the keys. Body is
    // declared further down, which works because member function bodies see the complete class.
    void encodeJSON(KeyedEncoder& out) const {
        out.encode("stop", Body{id, at});
    }
    struct Body {
        std::string id;
        int64_t at;
        static constexpr auto fields = std::tuple{field("id", &Body::id), field("at", &Body::at)};
    };
};

// The plain form keeps the table's order, id before at. The server form sorts keys inside the
// nested object as well.
TEST(Codec, HandWrittenEncoding) {
    const Op op{"op-1", 5};
    const std::string json = JSONEncoder{}.encode(op);
    EXPECT_EQ(json, R"({"stop":{"id":"op-1","at":5}})");
    EXPECT_EQ(JSONDecoder{}.decode<Op>(json), op);
    EXPECT_EQ(HoravoJSON::encoder().encode(op), R"({"stop":{"at":5,"id":"op-1"}})");
    EXPECT_THROW(JSONDecoder{}.decode<Op>(R"({"start":{}})"), DecodingError);
    EXPECT_THROW(JSONDecoder{}.decode<Op>(R"({"stop":[]})"), DecodingError);
}

// The two records differ only in the sign of a zero, so they must be equal and hash alike. After b
// loses its note the set holds two entries, because the second a is a duplicate.
TEST(Codec, HashingAndFieldEquality) {
    Sample a = decodePlain(withMembers(R"("totals":{"EUR":0.0},"note":"n")"));
    Sample b = decodePlain(withMembers(R"("totals":{"EUR":-0.0},"note":"n")"));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(fieldsEqual(a, b));
    EXPECT_EQ(hashValue(a), hashValue(b));
    b.note.reset();
    EXPECT_FALSE(fieldsEqual(a, b));
    EXPECT_NE(hashValue(a), hashValue(b));
    std::unordered_set<Sample, Hasher> set{a, a, b};
    EXPECT_EQ(set.size(), 2u);
    // An absent optional and an empty text hash apart.
    EXPECT_NE(hashValue(Child{"c", std::nullopt}), hashValue(Child{"c", ""}));
}

// A null list element is allowed only because the element type is optional. In a map, as in a
// record, the first of two equal keys counts, so "b" stays true; maps are written in key order
// even by the plain encoder.
TEST(Codec, ListsAndMapsAtTheTopLevel) {
    EXPECT_EQ(JSONDecoder{}.decode<std::vector<Child>>(R"([{"id":"a"}])"), (std::vector<Child>{{"a", std::nullopt}}));
    EXPECT_EQ((JSONDecoder{}.decode<std::vector<std::optional<int64_t>>>("[1,null]")),
              (std::vector<std::optional<int64_t>>{1, std::nullopt}));
    EXPECT_THROW(JSONDecoder{}.decode<std::vector<Child>>(R"({"id":"a"})"), DecodingError);
    EXPECT_EQ((JSONDecoder{}.decode<std::map<std::string, bool>>(R"({"b":true,"a":false,"b":false})")),
              (std::map<std::string, bool>{{"a", false}, {"b", true}}));
    EXPECT_EQ(JSONEncoder{}.encode(std::map<std::string, int64_t>{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

TEST(Codec, PaddedStringsAreReadInPlaceUpToTheirEnd) {
    // The bytes past size() (still inside the capacity) must not be read as text.
    std::string number = "12" + std::string(200, '3');
    // Shrinking keeps the capacity, so the old digits remain in memory behind the new end.
    number.resize(2);
    // Without this much spare room the case under test, reading the string in place, would not
    // arise.
    ASSERT_GE(number.capacity() - number.size(), JSON_PADDING);
    EXPECT_EQ(JSONDecoder{}.decode<int64_t>(number), 12);
    std::string list = R"([{"id":"a"}])" + std::string(200, ']');
    list.resize(12);
    EXPECT_EQ(JSONDecoder{}.decode<std::vector<Child>>(list), (std::vector<Child>{{"a", std::nullopt}}));
    std::string truncated = R"({"id":"a")" + std::string(200, '}');
    // Nine characters end right after the value of "id". A closing brace among the leftover bytes
    // must not complete the object.
    truncated.resize(9);
    EXPECT_THROW(JSONDecoder{}.decode<Child>(truncated), DecodingError);
}

// Deep nesting must end in an exception, not in an exhausted stack. The 600 brackets in the second
// case are balanced and "extra" takes any JSON, so only the depth can make it fail.
TEST(Codec, HostileDepthIsAFailureNotACrash) {
    const std::string deep(100000, '[');
    EXPECT_THROW(JSONDecoder{}.decode<std::vector<Child>>(deep), DecodingError);
    EXPECT_THROW(JSONDecoder{}.decode<Sample>(withMembers(R"("extra":)" + std::string(600, '[') +
                                                          std::string(600, ']'))),
                 DecodingError);
}

}  // namespace
}  // namespace horavo
