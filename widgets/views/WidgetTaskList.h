#pragma once
// The paged task list: a header with the pager, then one page of task rows,
// each a start/stop button.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/ui/View.h"
#include "widgets/TimerEntry.h"

namespace horavo {

struct WidgetTaskRow {
    WidgetSnapshot::TaskItem t;
    bool running = false;  // this task is the running one
    bool showToday = false;
    std::optional<double> height = std::nullopt;  // none: fills the height offered
    ui::View body() const;
};

struct WidgetListHeader {
    std::string title;
    std::optional<std::string> trailing = std::nullopt;
    int64_t page = 0;  // not displayed
    int64_t pages = 1;
    ui::View body() const;

    // One page button: the symbol, carrying a page intent of `delta`.
    static ui::View pager(std::string_view symbol, int64_t delta);
};

struct WidgetTaskPage {
    WidgetSnapshot s;  // read for the running task's id only
    std::vector<WidgetSnapshot::TaskItem> tasks;
    int64_t perPage = 0;
    int64_t page = 0;
    int64_t direction = 1;  // of the last paging
    ui::View body() const;
};

struct WidgetTaskList {
    TimerWidgetData data;
    Date now;
    int64_t rows = 0;  // per page
    ui::View body() const;
};

}  // namespace horavo
