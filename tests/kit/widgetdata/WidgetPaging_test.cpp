/*
 * Checks the paging arithmetic and the store that keeps the page number and the direction of the
 * last move. The arithmetic is run through tables that reach both ends of the 64-bit range. The
 * store's raw number is unbounded and may be negative; folding it into a page index is a separate
 * function. Two custom suites sit under the store: one logs writes, the other makes two concurrent
 * moves overlap.
 */
#include "kit/widgetdata/WidgetPaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/support/ForwardingDefaultsSuite.h"

namespace horavo {
namespace {

using WidgetPaging::IndexRange;
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

TEST(WidgetPaging, PagesPageAndRange) {
    // Division rounds up and never gives less than one page: 9 items at 4 per page need 3. For MAX
    // at 2 per page the answer is 2^62, which rounding up by first adding perPage - 1 would
    // overflow.
    const std::tuple<int64_t, int64_t, int64_t> pages[] = {
        {0, 4, 1}, {9, 4, 3}, {8, 4, 2}, {1, 4, 1}, {-5, 4, 1}, {9, 0, 1}, {9, -4, 1},
        {MAX, 2, 4611686018427387904}, {MAX, MAX, 1}, {MAX, 1, MAX},
    };
    for (const auto& [total, perPage, count] : pages)
        EXPECT_EQ(WidgetPaging::pages(total, perPage), count) << total << " " << perPage;

    // The remainder is never negative, so stepping back from page 0 wraps to the last page: -1 of
    // 3 gives 2, where the % operator alone gives -1. A count of zero or less gives 0.
    const std::tuple<int64_t, int64_t, int64_t> indices[] = {
        {5, 3, 2}, {-4, 3, 2}, {-1, 3, 2}, {7, 0, 0}, {7, -2, 0}, {0, 3, 0}, {MIN, 3, 1}, {MAX, 3, 1}, {MIN, MAX, MAX - 1},
    };
    for (const auto& [raw, count, index] : indices)
        EXPECT_EQ(WidgetPaging::page(raw, count), index) << raw << " " << count;

    // Ranges are half-open and clamped to the total: page 2 of 9 items at 4 each is 8 to 9, and a
    // page past the end is the empty 9 to 9. Start times size must not overflow, as with page MAX.
    const std::tuple<int64_t, int64_t, int64_t, IndexRange> ranges[] = {
        {0, 4, 9, {0, 4}},   {2, 4, 9, {8, 9}},     {3, 4, 9, {9, 9}},     {-1, 4, 9, {0, 4}},
        {0, -4, 9, {0, 0}},  {1, -4, 9, {0, 0}},    {0, 4, -3, {0, 0}},    {MAX, 4, 9, {9, 9}},
        {MIN, 4, 9, {0, 4}}, {1, MAX, 9, {9, 9}},   {0, MAX, 9, {0, 9}},
    };
    for (const auto& [page, perPage, total, range] : ranges)
        EXPECT_EQ(WidgetPaging::range(page, perPage, total), range) << page << " " << perPage << " " << total;
}

// Counts the writes that reach the suite.
class RecordingSuite final : public DefaultsSuite {
public:
    std::vector<std::string> writes;

protected:
    DefaultsRead read(std::string_view key) const override { return inner_.lookup(key); }
    // The key is logged before forwarding, so an attempt that fails counts too; erase logs to the
    // same list.
    bool write(std::string_view key, const DefaultsValue& value) override {
        writes.emplace_back(key);
        return inner_.set(key, value);
    }
    bool erase(std::string_view key) override {
        writes.emplace_back(key);
        return inner_.remove(key);
    }

private:
    InMemoryDefaultsSuite inner_;
};

TEST(WidgetPageStore, MovesAndResets) {
    auto suite = std::make_shared<RecordingSuite>();
    WidgetPageStore store(suite);
    EXPECT_EQ(store.key(), "horavo.widget.page");
    EXPECT_EQ(store.dirKey(), "horavo.widget.pageDir");
    EXPECT_EQ(store.raw(), 0);
    EXPECT_EQ(store.direction(), 1);

    // A reset with nothing to change must not touch the suite.
    store.reset();  // already on page 0
    EXPECT_TRUE(suite->writes.empty());

    store.move(-1);
    EXPECT_EQ(store.raw(), -1);
    EXPECT_EQ(store.direction(), -1);
    EXPECT_EQ(suite->integer("horavo.widget.pageDir"), -1);
    // A move by zero leaves the page alone but still sets the direction, and only a negative step
    // gives -1.
    store.move(0);
    EXPECT_EQ(store.raw(), -1);
    EXPECT_EQ(store.direction(), 1);
    store.move(3);
    EXPECT_EQ(store.raw(), 2);

    suite->writes.clear();
    store.reset();
    EXPECT_EQ(store.raw(), 0);
    // One entry proves that the reset touched the page key alone.
    EXPECT_EQ(suite->writes, (std::vector<std::string>{"horavo.widget.page"}));
    EXPECT_EQ(store.direction(), 1);  // the direction stays
}

TEST(WidgetPageStore, StoredValuesFromOutside) {
    auto suite = std::make_shared<InMemoryDefaultsSuite>();
    WidgetPageStore store(suite);
    // Moving past either end of the range stays at the end instead of wrapping round.
    suite->setInteger("horavo.widget.page", MAX);
    store.move(1);
    EXPECT_EQ(store.raw(), MAX);
    suite->setInteger("horavo.widget.page", MIN);
    store.move(-1);
    EXPECT_EQ(store.raw(), MIN);

    // Another kind under the keys reads as absent.
    suite->setString("horavo.widget.page", "7");
    suite->setString("horavo.widget.pageDir", "-1");
    EXPECT_EQ(store.raw(), 0);
    EXPECT_EQ(store.direction(), 1);
    // An integer other than the two expected directions falls back to 1, even a negative one.
    suite->setInteger("horavo.widget.pageDir", -7);
    EXPECT_EQ(store.direction(), 1);

    // Without a suite nothing is read or written.
    WidgetPageStore none(nullptr);
    none.move(2);
    none.reset();
    EXPECT_EQ(none.raw(), 0);
    EXPECT_EQ(none.direction(), 1);
}

// A suite of which two threads read the page number, while armed, each
// only once the other has read it too (or after a generous wait): a move
// that decides its write on a plain read then writes what the other one
// read as well.
class BothReadFirst final : public test::ForwardingDefaultsSuite {
public:
    BothReadFirst() : ForwardingDefaultsSuite(std::make_shared<InMemoryDefaultsSuite>()) {}
    // Atomic because the test thread sets it while the suite may be read from two threads.
    std::atomic<bool> armed{false};

protected:
    DefaultsRead read(std::string_view key) const override {
        // The value is taken before the wait, so both threads can hold the same old number when
        // they go on.
        DefaultsRead read = ForwardingDefaultsSuite::read(key);
        if (armed && key == WIDGET_PAGE_KEY) {
            std::unique_lock guard(mutex_);
            ++readers_;
            met_.notify_all();
            // Waiting releases the mutex, which lets the other reader in. The time limit keeps the
            // test from hanging if a move shuts the other out while it reads.
            met_.wait_for(guard, std::chrono::seconds(10), [&] { return readers_ >= 2; });
        }
        return read;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable met_;
    // Counts reads, not threads, and is never reset, so after the second armed read nobody waits
    // again.
    mutable int readers_ = 0;
};

TEST(WidgetPageStore, TwoMovesAtOnceMoveTwice) {
    auto suite = std::make_shared<BothReadFirst>();
    WidgetPageStore store(suite);
    // Done while unarmed, since a lone reader would sit out the full wait. It leaves the page at
    // 1.
    store.move(1);
    suite->armed = true;
    // A second store object on the same suite, so a lock held inside one store would not keep the
    // two moves apart.
    std::thread other([&] { WidgetPageStore(suite).move(1); });
    store.move(1);
    other.join();
    suite->armed = false;
    // From 1, two moves must reach 3; if both wrote from the same read, one would be lost and the
    // page would be 2.
    EXPECT_EQ(store.raw(), 3);
    EXPECT_EQ(store.direction(), 1);
}

}  // namespace
}  // namespace horavo
