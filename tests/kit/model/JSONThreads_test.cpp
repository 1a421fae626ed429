/*
 * Runs JSON decoding, parsing, encoding and error classification on four threads at once over one
 * shared input text. A result decoded before the threads start is the reference, and each thread
 * counts its own differences for the main thread to check after joining.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kit/model/APIError.h"
#include "kit/model/HoravoJSON.h"
#include "kit/model/ISODate.h"

namespace horavo {
namespace {

struct Entry {
    std::string id;
    Date from;
    std::optional<std::string> note;
    friend bool operator==(const Entry&, const Entry&) = default;
    // Ties each JSON key to a member for the decoder; note may be missing, the other two may not.
    static constexpr auto fields = std::tuple{
        field("id", &Entry::id),
        field("from", &Entry::from),
        optional("note", &Entry::note),
    };
};

// Parsers are reused per thread; decoding, parsing and classifying from
// several threads at once must share nothing.
TEST(JSONThreads, ConcurrentDecodingSharesNothing) {
    std::string list = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) list += ',';
        // Each entry starts one minute after the one before, so mixed-up entries cannot compare
        // equal.
        list += R"({"id":"entry-)" + std::to_string(i) + R"(","from":")" + ISODate::string(int64_t{i} * 60000) +
                R"(","note":"n"})";
    }
    list += "]";
    const auto expected = HoravoJSON::decoder().decode<std::vector<Entry>>(list);
    ASSERT_EQ(expected.size(), 200u);

    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The text and the reference are only read, and each thread counts in its own slot, so no
        // lock is needed.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                if (HoravoJSON::decoder().decode<std::vector<Entry>>(list) != expected) ++failures[t];
                auto value = JSONValue::parse(list);
                if (!value || JSONValue::parse(value->encodedData()) != value) ++failures[t];
                // This 404 speaks of a missing task, so it must not be classed as a missing route.
                if (APIError::classify(404, R"({"error":"Task not found"})").isMissingRoute()) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
}  // namespace horavo
