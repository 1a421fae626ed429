/*
 * Pins the behaviour of a JSON value type: parsing, typed access, equality and hashing, encoding,
 * display text and conversion from untyped values. Numbers are held as doubles, which shapes many
 * cases: long integers become the nearest double, and what the writer produces must read back as
 * the same value. The last tests cover the nesting limit, which both the parser and the
 * constructors enforce so that recursive operations stay within the stack.
 */
#include "kit/model/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "kit/model/HoravoJSON.h"

namespace horavo {
namespace {

using Array = JSONValue::Array;
using Object = JSONValue::Object;

JSONValue parsed(std::string_view json) {
    auto v = JSONValue::parse(json);
    EXPECT_TRUE(v.has_value()) << json;
    // On failure the test goes on with a null value, so the failed expectation is reported without
    // a crash.
    return v.value_or(JSONValue());
}

TEST(JSONValueDecoding, EachJSONKindMapsToOneCase) {
    EXPECT_EQ(parsed("null").kind(), JSONValue::Kind::null);
    EXPECT_EQ(parsed("true"), JSONValue(true));
    EXPECT_EQ(parsed("false"), JSONValue(false));
    EXPECT_EQ(parsed("1"), JSONValue(1.0));
    EXPECT_EQ(parsed("1.0"), JSONValue(1.0));
    EXPECT_EQ(parsed("-2.5e3"), JSONValue(-2500.0));
    EXPECT_EQ(parsed("\"1\""), JSONValue("1"));
    EXPECT_EQ(parsed("[]"), JSONValue(Array{}));
    EXPECT_EQ(parsed("{}"), JSONValue(Object{}));
    EXPECT_EQ(parsed(R"({"a":[1,"x",{"b":null}],"c":false})"),
              JSONValue(Object{{"a", Array{1, "x", Object{{"b", nullptr}}}}, {"c", false}}));
    // A flag is never a number and a number never a flag.
    EXPECT_FALSE(parsed("true").doubleValue().has_value());
    EXPECT_FALSE(parsed("1").boolValue().has_value());
    // The escape for é becomes two UTF-8 bytes and the newline one, which makes three.
    EXPECT_EQ(parsed("\"\\u00e9\\n\"").stringValue()->size(), 3u);
}

TEST(JSONValueDecoding, InvalidOrUnrepresentableTextIsNone) {
    // Besides broken syntax this covers a byte that is not UTF-8 and numbers too large for a
    // double: 1e400 and a 1 followed by 400 zeros. Long integers are accepted elsewhere, so
    // several texts pair one with another fault that must still be refused.
    for (const std::string& json : std::vector<std::string>{"", "{", "[1,]", "tru", "\"\xff\"", "1 2", "{\"a\" 1}", "1e400", "NaN", "'a'",
                             // Long integers do not excuse other faults.
                             "[0123456789012345678901]", "[123456789012345678901x]", "[-]",
                             "[123456789012345678901234567890", "1" + std::string(400, '0')})
        EXPECT_FALSE(JSONValue::parse(json).has_value()) << json;
    // Nothing at all, not even a buffer, is no JSON: refused before the parser.
    EXPECT_FALSE(JSONValue::parse(std::string_view()).has_value());
    EXPECT_THROW(JSONDocument::parse(std::string_view()), DecodingError);
    // The decoder form reports the failure as a decoding error.
    EXPECT_THROW(JSONDecoder{}.decode<JSONValue>("[1,"), DecodingError);
}

TEST(JSONValueDecoding, FirstOfDuplicateKeysCounts) {
    EXPECT_EQ(parsed(R"({"a":1,"a":2})"), JSONValue(Object{{"a", 1}}));
}

TEST(JSONValueDecoding, IntegersBeyond64BitsAreTheNearestDouble) {
    // The doubles node's JSON.parse gives for the same texts.
    struct Case {
        const char* json;
        double expected;
    };
    // The values sit on both sides of the signed and unsigned 64-bit limits, where the way an
    // integer is read may change. The double nearest to 18446744073709551615 is 2^64, so the
    // second and third rows expect the same number.
    const Case cases[] = {
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"18446744073709551616", 18446744073709551616.0},     // 2^64, just past the unsigned range
        {"18446744073709551615", 18446744073709551615.0},     // the last unsigned one, read as before
        {"-9223372036854775809", -9223372036854775808.0},     // just past the signed range
        {"-9223372036854775808", -9223372036854775808.0},
        {"99999999999999999999999", 1e23},
        {"-18446744073709551617", -18446744073709551616.0},
        {"100000000000000000000000000000000000000000000000000000000000", 1e59},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.json), JSONValue(c.expected)) << c.json;
        // The same digits inside an array check that the integer's end is found before a bracket
        // as well as at the end of the text.
        EXPECT_EQ(parsed(std::string("[") + c.json + "]"), JSONValue(Array{c.expected})) << c.json;
    }
    // Members, and texts that only look like numbers, stay as they are.
    EXPECT_EQ(parsed(R"({"id":123456789012345678901234567890,"t":"123456789012345678901234567890\"1"})"),
              JSONValue(Object{{"id", 1.2345678901234568e29}, {"t", "123456789012345678901234567890\"1"}}));
    // A fraction or an exponent makes a long number an ordinary double, and a space may stand
    // between an integer and the bracket.
    EXPECT_EQ(parsed("[1e2,-123456789012345678901.5,99999999999999999999e-5,18446744073709551616 ]"),
              JSONValue(Array{100, -123456789012345678901.5, 99999999999999999999e-5, 18446744073709551616.0}));
}

TEST(JSONValueAccess, AccessorsGiveOnlyTheirOwnCase) {
    const JSONValue v = Object{{"s", "text"}, {"n", 2}, {"l", Array{1}}, {"z", nullptr}};
    // Stops the test here if the key is not found, because the next line dereferences the pointer.
    ASSERT_NE(v["s"], nullptr);
    EXPECT_EQ(*v["s"]->stringValue(), "text");
    // A mismatch gives a null pointer for texts, arrays and objects, and an empty optional for
    // numbers and flags; nothing is converted.
    EXPECT_EQ(v["n"]->stringValue(), nullptr);
    EXPECT_EQ(v["n"]->doubleValue(), 2.0);
    EXPECT_EQ(v["l"]->arrayValue()->size(), 1u);
    EXPECT_TRUE(v["z"]->isNull());
    EXPECT_EQ(v["missing"], nullptr);
    // A key lookup on something other than an object gives null, just as a missing key does.
    EXPECT_EQ(JSONValue(Array{1})["s"], nullptr);
    EXPECT_EQ(JSONValue("s")["s"], nullptr);
    EXPECT_EQ(v.objectValue()->size(), 4u);
    EXPECT_EQ(JSONValue(1).objectValue(), nullptr);
}

TEST(JSONValueEquality, NumbersCompareAsDoublesAndObjectsAsMaps) {
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // Equal values must hash alike, so the sign of zero may not reach the hash; the order of an
    // object's members may not either.
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    const JSONValue nan(std::nan(""));
    // NaN keeps its usual rule of not being equal to itself, so a value that contains one does not
    // match its own copy.
    EXPECT_FALSE(nan == nan);
    EXPECT_NE(JSONValue(Array{1, 2}), JSONValue(Array{2, 1}));
    EXPECT_EQ(parsed(R"({"a":1,"b":2})"), parsed(R"({"b":2,"a":1})"));
    EXPECT_EQ(parsed(R"({"a":1,"b":2})").hash(), parsed(R"({"b":2,"a":1})").hash());
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue(Array{}), JSONValue(Object{}));
    // Copies are independent.
    JSONValue a = Object{{"k", Array{1}}};
    JSONValue b = a;
    a = JSONValue(2);
    EXPECT_EQ(b, JSONValue(Object{{"k", Array{1}}}));
    JSONValue moved = std::move(b);
    EXPECT_TRUE(b.isNull());  // NOLINT(bugprone-use-after-move): moved-from is null by contract
}

TEST(JSONValueEncoding, NumbersBelow1e15AreIntegers) {
    struct Case {
        double value;
        const char* text;
    };
    // From 1e15 on, the shorter notation wins: "1e+15" beats sixteen digits, while
    // 9007199254740992 is shorter written out. 2^53 + 1 has no double of its own, so the literal
    // ending in 3 already holds the value ending in 2. Negative zero loses its sign.
    const Case cases[] = {
        {3.0, "3"},
        {2.5, "2.5"},
        {-7.0, "-7"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1e15, "1e+15"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {9007199254740993.0, "9007199254740992"},  // beyond 2^53, shortest double text
        {1e-7, "1e-07"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONValue(c.value).encodedData(), c.text) << c.value;
    // 1e15 is not below the limit: it reads back as the same double.
    EXPECT_EQ(parsed("1e+15"), JSONValue(1e15));
}

TEST(JSONValueEncoding, TextsAreEscapedAndKeysSorted) {
    const JSONValue v = Object{{"b", "q\"\\/\n\t\x01\xc3\xa9"}, {"a", Array{true, nullptr}}, {"", 1}};
    EXPECT_EQ(v.encodedData(), R"({"":1,"a":[true,null],"b":"q\"\\/\n\t\u0001é"})");
    EXPECT_EQ(HoravoJSON::encoder().encode(v), v.encodedData());
}

TEST(JSONValueEncoding, RoundTripsThroughText) {
    // Includes 5e-324, the smallest positive double, and empty containers, which must not turn
    // into null.
    const JSONValue v = Object{
        {"list", Array{1, -2.5, 1e300, 5e-324, "x", Array{}, Object{}}},
        {"nested", Object{{"deep", Object{{"k", false}}}}},
        {"unicode", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
        {"null", nullptr},
    };
    const std::string text = v.encodedData();
    EXPECT_EQ(parsed(text), v);
    EXPECT_EQ(parsed(text).encodedData(), text);
}

TEST(JSONValueEncoding, WholeNumbersBeyond64BitsSurviveTheRoundTrip) {
    // The writer gives these as long integers; the reader must take them back.
    for (double value : {18446744073709551615.0, 18446744073709551616.0 * 4, 99999999999999991611392.0 / 1000,
                         -9223372036854777856.0, -18446744073709551616.0 * 3}) {
        // Puts the number before a comma in an array and before a closing brace in an object, the
        // two ways a long integer can end here.
        const JSONValue v = Array{value, Object{{"n", value}}};
        const std::string text = v.encodedData();
        const JSONValue back = parsed(text);
        EXPECT_EQ(back, v) << text;
        EXPECT_EQ(back.hash(), v.hash()) << text;
        EXPECT_EQ(back.encodedData(), text);
    }
    // The literal is already rounded to 2^64 as a double, hence the final 6 in place of 5.
    EXPECT_EQ(JSONValue(18446744073709551615.0).encodedData(), "18446744073709551616");
}

TEST(JSONValueEncoding, UnwritableValuesGiveNullOrFail) {
    const JSONValue nan = Array{1, std::nan("")};
    // One unwritable element turns the whole text into "null", not just its own place; the encoder
    // throws instead.
    EXPECT_EQ(nan.encodedData(), "null");
    EXPECT_EQ(JSONValue(Object{{"x", std::numeric_limits<double>::infinity()}}).encodedData(), "null");
    EXPECT_THROW(JSONEncoder{}.encode(nan), EncodingError);
    EXPECT_EQ(JSONValue(std::string("\xff")).encodedData(), "null");
}

TEST(JSONValueDisplay, TextForms) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    // Texts appear without quotes and arrays as their elements joined by commas, so two empty
    // arrays give a single comma. A null inside an array shows as "null", unlike JavaScript's own
    // join, which leaves it empty.
    const Case cases[] = {
        {true, "true"},
        {false, "false"},
        {3.0, "3"},
        {-0.0, "0"},
        {-12.0, "-12"},
        {2.5, "2.5"},
        {1e15, "1e+15"},
        {999999999999999.0, "999999999999999"},
        {0.1 + 0.2, "0.30000000000000004"},
        {"a \"b\"", "a \"b\""},
        {nullptr, "null"},
        {Object{{"a", 1}}, "[object Object]"},
        {Array{}, ""},
        {Array{1, "a", Array{true, nullptr}, Object{}}, "1,a,true,null,[object Object]"},
        {Array{Array{}, Array{}}, ","},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.displayString(), c.text) << c.text;
}

TEST(JSONValueFrom, UntypedValues) {
    EXPECT_TRUE(JSONValue::from(nullptr).isNull());
    EXPECT_TRUE(JSONValue::from(std::optional<AnyValue>{}).isNull());
    const AnyValue date = Date{1000};
    // Dates and raw bytes have no JSON kind of their own, so they become null and are not turned
    // into text.
    EXPECT_TRUE(JSONValue::from(&date).isNull());
    const AnyValue bytes = AnyValue::Bytes{1, 2};
    EXPECT_TRUE(JSONValue::from(&bytes).isNull());
    const AnyValue five = 5;
    EXPECT_EQ(JSONValue::from(&five), JSONValue(5.0));
    const AnyValue flag = true;
    EXPECT_EQ(JSONValue::from(&flag), JSONValue(true));
    const AnyValue already = JSONValue(Array{1});
    EXPECT_EQ(JSONValue::from(&already), JSONValue(Array{1}));
    const AnyValue map = AnyValue::Map{{"t", "text"}, {"n", AnyValue{}}, {"l", AnyValue::List{1.5, false, "x"}}};
    EXPECT_EQ(JSONValue::from(&map), JSONValue(Object{{"t", "text"}, {"n", nullptr}, {"l", Array{1.5, false, "x"}}}));
}

// --- Depth: nothing recursive may overflow the stack on deep input.

std::string nested(std::size_t levels, std::string_view inner = "1") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JSONValueDepth, HostileNestingIsAParseFailure) {
    EXPECT_FALSE(JSONValue::parse(std::string(100000, '[')).has_value());
    // These brackets are balanced, so depth is the only reason to refuse them; the texts before
    // and after are also unclosed.
    EXPECT_FALSE(JSONValue::parse(nested(100000)).has_value());
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(JSONValue::parse(objects).has_value());
}

TEST(JSONValueDepth, FiveHundredTwelveLevelsAreTheLimit) {
    auto deepest = JSONValue::parse(nested(MAX_JSON_DEPTH));
    ASSERT_TRUE(deepest.has_value());
    // Depth counts containers only, so the 1 in the middle adds nothing.
    EXPECT_EQ(deepest->depth(), MAX_JSON_DEPTH);
    EXPECT_EQ(deepest->encodedData(), nested(MAX_JSON_DEPTH));
    EXPECT_FALSE(JSONValue::parse(nested(MAX_JSON_DEPTH + 1)).has_value());
    // An empty container is a level too: it sits inside the deepest one allowed and goes one past
    // the limit.
    EXPECT_FALSE(JSONValue::parse(nested(MAX_JSON_DEPTH, "[]")).has_value());
    EXPECT_FALSE(JSONValue::parse(nested(MAX_JSON_DEPTH, "{}")).has_value());
}

// Wraps without copying (an initializer list would copy the inner value).
JSONValue wrapped(JSONValue inner, bool inArray) {
    if (inArray) {
        Array a;
        a.push_back(std::move(inner));
        return a;
    }
    Object o;
    o.emplace("k", std::move(inner));
    return o;
}

TEST(JSONValueDepth, DeepValuesBuiltInCodeAreRefusedPastTheLimit) {
    JSONValue v = 1;
    // Even steps wrap in an object and odd ones in an array, so the recursive operations below
    // pass through both kinds.
    for (std::size_t i = 0; i < MAX_JSON_DEPTH; ++i) v = wrapped(std::move(v), i % 2 == 1);
    EXPECT_EQ(v.depth(), MAX_JSON_DEPTH);
    // The limit is checked on construction, so code cannot build a deeper value that would later
    // exhaust the stack when copied or destroyed.
    EXPECT_THROW(JSONValue(Array{v}), std::length_error);
    EXPECT_THROW(JSONValue(Object{{"k", v}}), std::length_error);

    // The deepest value allowed copies, compares, hashes, displays, encodes and is destroyed.
    const JSONValue copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(copy.hash(), v.hash());
    // The display does not descend into an object, so this short text stands for all the levels
    // below it.
    EXPECT_EQ(copy.displayString(), "[object Object]");
    EXPECT_EQ(parsed(copy.encodedData()), v);

    // Untyped values that nest too deep are refused the same way.
    AnyValue any = 1;
    // An untyped value has no such limit, so the conversion must stop at the limit by itself and
    // not recurse through all 100,000 levels.
    for (std::size_t i = 0; i < 100000; ++i) {
        AnyValue::List list;
        list.push_back(std::move(any));
        any = AnyValue(std::move(list));
    }
    EXPECT_THROW(JSONValue::from(&any), std::length_error);
    // Letting the value go out of scope would run 100,000 nested destructors. The inner value is
    // moved out first because it lives inside the list that the next assignment destroys.
    while (auto* list = std::get_if<AnyValue::List>(&any.value)) {
        // Unwind the test's own deep value without recursing.
        AnyValue inner = std::move(list->front());
        any = std::move(inner);
    }
}

}  // namespace
}  // namespace horavo
