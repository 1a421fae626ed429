/*
 * Feeds an event-stream parser literal chunks and compares the payload strings that come out, both
 * feed by feed and at finish. A table of short inputs fixes the rules for fields, line ends,
 * pending events and ill-formed UTF-8. A generated answer is then cut at random places, and a very
 * long line is fed in small pieces. A parser carries partial lines and pending data lines from one
 * feed to the next, so each input gets a fresh one, and finish comes last to hand out what is
 * left.
 */
#include "kit/chat/SSEParser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace horavo {
namespace {

using Payloads = std::vector<std::string>;

const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
const std::string CHECK = "\xE2\x9C\x93";        // ✓

// feeds and perFeed run in parallel and must have the same length. A feed that completes no event
// has an empty list, which differs from a list holding one empty string: "data:" with a blank line
// after it does give a payload.
struct Case {
    const char* what;
    std::vector<std::string> feeds;
    std::vector<Payloads> perFeed;  // the payloads of each feed, in order
    Payloads atFinish;
};

TEST(SSEParser, FeedSequences) {
    const Case cases[] = {
        {"an event completed by a later feed", {"data: a", "\n\n"}, {{}, {"a"}}, {}},
        {"CR LF line ends; data lines joined by LF", {"data: a\r\ndata: b\r\n\r\n"}, {{"a\nb"}}, {}},
        {"no blank after the colon", {"data:x\n\n"}, {{"x"}}, {}},
        {"only one blank is removed", {"data:  x\n\n"}, {{" x"}}, {}},
        {"an empty value", {"data:\n\n"}, {{""}}, {}},
        {"two empty values", {"data:\ndata:\n\n"}, {{"\n"}}, {}},
        {"a comment", {": keep-alive\n\n"}, {{}}, {}},
        {"other fields", {"event: message\nid: 7\nretry: 10\n\n"}, {{}}, {}},
        {"a bare data field without colon", {"data\n\n"}, {{}}, {}},
        {"the field name is case-sensitive", {"Data: x\n\n"}, {{}}, {}},
        {"an empty line with nothing pending", {"\n", "\r\n"}, {{}, {}}, {}},
        {"two events in one feed", {"data: 1\n\ndata: 2\n\n"}, {{"1", "2"}}, {}},
        {"fields around data lines", {"event: x\ndata: a\n: note\nid: 1\ndata: b\n\n"}, {{"a\nb"}}, {}},
        {"a CR alone does not end a line", {"data: a\rb\n\n"}, {{"a\rb"}}, {}},
        {"only one CR is dropped", {"data: a\r\r\n\n"}, {{"a\r"}}, {}},
        {"the last event without its empty line", {"data: a\n"}, {{}}, {"a"}},
        {"the last data line without LF", {"data: a\n\ndata: b"}, {{"a"}}, {"b"}},
        {"a pending event and an unended line", {"data: a\ndata: b"}, {{}}, {"a\nb"}},
        {"a last line that is not data", {"data: a\n: bye"}, {{}}, {"a"}},
        {"nothing at all", {}, {}, {}},
        {"an ill-formed byte", {"data: \xff\n\n"}, {{REPLACEMENT}}, {}},
        {"a truncated sequence is one subpart", {"data: a\xe2\x9c" "b\n\n"}, {{"a" + REPLACEMENT + "b"}}, {}},
        {"a bad second byte splits the subparts",
         {"data: \xf0\x80\x80\n\n"},
         {{REPLACEMENT + REPLACEMENT + REPLACEMENT}},
         {}},
        {"a surrogate's encoding", {"data: \xed\xa0\x80\n\n"}, {{REPLACEMENT + REPLACEMENT + REPLACEMENT}}, {}},
        {"only the ill-formed line is repaired",
         {"data: ok " + CHECK + "\n\ndata: \xc3\n\ndata: " + CHECK + "\n\n"},
         {{"ok " + CHECK, REPLACEMENT, CHECK}},
         {}},
        {"a character split across two feeds", {"data: \xe2\x9c", "\x93\n\n"}, {{}, {CHECK}}, {}},
        {"a split character after a complete event",
         {"data: a\n\ndata: \xe2", "\x9c\x93\n\n"},
         {{"a"}, {CHECK}},
         {}},
        {"split inside the field name and inside a character",
         {"da", "ta: a\r\ndata: \xe2\x9c", "\x93" "b\r\n\r\n"},
         {{}, {}, {"a\n" + CHECK + "b"}},
         {}},
        {"a CR LF split between feeds", {"data: a\r", "\n\r", "\n"}, {{}, {}, {"a"}}, {}},
        {"an ill-formed line split across feeds", {"data: a\xff", "b\n", "\n"}, {{}, {}, {"a" + REPLACEMENT + "b"}}, {}},
        {"a truncated character at the very end", {"data: \xe2\x9c"}, {{}}, {REPLACEMENT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SSEParser parser;
        // Ends the test before the loop below can index perFeed past its end.
        ASSERT_EQ(c.feeds.size(), c.perFeed.size());
        for (std::size_t i = 0; i < c.feeds.size(); ++i) EXPECT_EQ(parser.feed(c.feeds[i]), c.perFeed[i]) << "feed " << i;
        // An unended line still counts here: after "data: a\ndata: b" the feed gives nothing, and
        // finish joins both lines to "a\nb".
        EXPECT_EQ(parser.finish(), c.atFinish);
        // Empty afterwards.
        EXPECT_EQ(parser.finish(), Payloads{});
    }
}

// One answer cut into pieces in every way gives the same payloads, through
// either form; the sink hands each one over before feed returns.
TEST(SSEParser, PiecesDoNotMatter) {
    std::string answer = ": stream-open\n\n";
    Payloads expected;
    for (int i = 0; i < 40; ++i) {
        // The dash and the check mark take three bytes each and the emoji four, so random cuts
        // also fall inside characters.
        const std::string text = "{\"type\":\"text-delta\",\"id\":\"t1\",\"delta\":\"Zeile " + std::to_string(i) +
                                 " — " + CHECK + " \xf0\x9f\x98\x80\"}";
        // The two conditions combine both prefixes with both line ends: i = 0 gives "data: " with
        // LF, 1 "data:" with CR LF, 2 "data:" with LF and 3 "data: " with CR LF.
        answer += (i % 3 == 0 ? "data: " : "data:") + text + (i % 2 ? "\r\n\r\n" : "\n\n");
        expected.push_back(text);
        if (i % 7 == 0) {
            // Neither byte can start a UTF-8 sequence, so each becomes its own U+FFFD. This runs
            // for six values of i, which makes 47 expected payloads with the final one.
            answer += "data: bad \xff\xfe\ndata: more\n\n";
            expected.push_back("bad " + REPLACEMENT + REPLACEMENT + "\nmore");
        }
    }
    // Without a line end this event stays pending through the last feed and comes only from
    // finish.
    answer += "data: [DONE]";
    expected.push_back("[DONE]");

    // The fixed seed repeats the same cuts on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (std::size_t largest : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{100}, answer.size()}) {
        SCOPED_TRACE(largest);
        SSEParser parser;
        Payloads got;
        std::size_t deliveredInFeed = 0;
        for (std::size_t at = 0; at < answer.size();) {
            // The size lies between 1 and largest and is capped at what remains, so the loop
            // advances each time and stops exactly at the end.
            const std::size_t size = std::min(answer.size() - at, 1 + random() % largest);
            std::size_t before = got.size();
            parser.feed(std::string_view(answer).substr(at, size), [&got](std::string&& p) { got.push_back(std::move(p)); });
            deliveredInFeed += got.size() - before;
            at += size;
        }
        EXPECT_EQ(deliveredInFeed, expected.size() - 1);  // all but the last come as they complete
        const Payloads rest = parser.finish();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
    }
}

// A data line of a mebibyte fed in 64-byte pieces, and a feed of many events
// after a long partial line: nothing is lost or repeated.
TEST(SSEParser, LongLinesInSmallPieces) {
    std::string value;
    // Stops at the first length of 1,048,576 bytes or more, which takes over 16,384 feeds of 64
    // bytes. The value ends in a blank that must survive, since only the one after the colon is
    // removed.
    for (int i = 0; value.size() < (1u << 20); ++i) value += "chunk " + std::to_string(i) + " " + CHECK + ' ';
    const std::string answer = "data: " + value + "\n\ndata: next\n\n";
    SSEParser parser;
    Payloads got;
    for (std::size_t at = 0; at < answer.size(); at += 64) {
        for (auto& p : parser.feed(std::string_view(answer).substr(at, 64))) got.push_back(std::move(p));
    }
    EXPECT_TRUE(parser.finish().empty());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], value);
    EXPECT_EQ(got[1], "next");
}

}  // namespace
}  // namespace horavo
