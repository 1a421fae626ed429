#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kit/chat/ChatTools.h"

namespace horavo {
namespace {

// Eight threads meet the catalogue's constants at their first use together
// and then describe calls at once; each formats its dates with formatters of
// its own.
TEST(ChatToolsThreads, EightThreadsDescribeAndFormatAtOnce) {
    const TimeZone prague = TimeZone::named("Europe/Prague").value_or(TimeZone::utc());
    const TimeZone newYork = TimeZone::named("America/New_York").value_or(TimeZone::utc());
    // ICU loads its locale data once, behind atomics in its own uninstrumented
    // library, which ThreadSanitizer cannot see; load it before the threads
    // start. The catalogue's constants are not touched by this.
    EXPECT_EQ(ChatTools::formatDate("2025-02-03 9:05", prague), "Mon, Feb 3, 9:05 AM");
    const JSONValue createEvent(
        JSONValue::Object{{"taskName", "Write"}, {"from", "2025-02-03T09:00"}, {"to", "2025-02-03T10:30"}});
    const JSONValue listTasks(JSONValue::Object{{"limit", 5}, {"createdAt", "2025-02-03 9:05"}});

    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const TimeZone& zone = t % 2 == 0 ? prague : newYork;
            const bool inPrague = t % 2 == 0;
            for (int round = 0; round < 50; ++round) {
                const auto check = [&](const std::string& got, const char* wanted) {
                    if (got != wanted) ++mismatches[t];
                };
                check(ChatTools::label(t % 3 == 0 ? "listTasks" : "fooBar"),
                      t % 3 == 0 ? "Get all your tasks" : "fooBar");
                check(ChatTools::formatDate("2025-02-03", zone),
                      inPrague ? "Mon, Feb 3, 1:00 AM" : "Sun, Feb 2, 7:00 PM");
                check(ChatTools::formatDate("2025-02-03 9:05", zone), "Mon, Feb 3, 9:05 AM");
                check(ChatTools::description("createEvent", createEvent, zone),
                      inPrague ? "Log time entry to \"Write\" from Mon, Feb 3, 10:00 AM to Mon, Feb 3, 11:30 AM"
                               : "Log time entry to \"Write\" from Mon, Feb 3, 4:00 AM to Mon, Feb 3, 5:30 AM");
                check(ChatTools::description("listTasks", listTasks, zone), "limit: 5, Mon, Feb 3, 9:05 AM");
                if (!ChatTools::writeTools().contains("deleteEvent")) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace horavo
