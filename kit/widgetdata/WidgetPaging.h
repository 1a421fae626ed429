#pragma once
// Paging of the timer widget's task list: the page count, the page index of
// a stored page number and the slice of a page, and the store that keeps the
// page number and the last direction in the shared defaults, so that a page
// intent and the next timeline agree.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

namespace WidgetPaging {

// A half-open range of list indices, lower <= upper.
struct IndexRange {
    int64_t lower = 0;
    int64_t upper = 0;

    int64_t size() const { return upper - lower; }
    bool empty() const { return lower == upper; }
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// At least 1: one page for an empty list or a perPage of 0 or less.
int64_t pages(int64_t total, int64_t perPage);
// Any stored number, negative ones included, reduced into 0 ..< max(pages, 1).
int64_t page(int64_t raw, int64_t pages);
// The items of a page; both bounds stay within 0...total.
IndexRange range(int64_t page, int64_t perPage, int64_t total);

}  // namespace WidgetPaging

inline constexpr const char* WIDGET_PAGE_KEY = "horavo.widget.page";
inline constexpr const char* WIDGET_PAGE_DIR_KEY = "horavo.widget.pageDir";

// Keeps nothing in memory: every read sees what any process last wrote. A
// move is one update of the page number (no move of another thread or
// process is lost), then a write of the direction, where the last writer wins.
class WidgetPageStore {
public:
    explicit WidgetPageStore(std::shared_ptr<DefaultsSuite> defaults) : defaults_(std::move(defaults)) {}

    // One instance per process, on the app group's defaults.
    static WidgetPageStore& shared();

    // The sum of every move since the last reset; 0 when nothing is stored.
    int64_t raw() const;
    // -1 after a backward move, else 1.
    int64_t direction() const;
    // Adds delta to the page number (saturating) and then records its
    // direction (a delta of 0 counts as forward); writes nothing when the
    // page number cannot be read or written.
    void move(int64_t delta);
    // Back to page 0; writes nothing when already there. The direction stays.
    void reset();
    // Forgets the page and the direction (another account's list); false
    // when either could not be removed.
    bool clear();

    const std::string& key() const { return key_; }
    const std::string& dirKey() const { return dirKey_; }

private:
    std::shared_ptr<DefaultsSuite> defaults_;
    std::string key_ = WIDGET_PAGE_KEY;
    std::string dirKey_ = WIDGET_PAGE_DIR_KEY;
};

}  // namespace horavo
