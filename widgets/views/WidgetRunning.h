#pragma once
// The running timer's blocks: its title (task, then "Since HH:mm"), the live
// clock, the stop pill and the "today" hero with the day's total.

#include <cstdint>
#include <optional>
#include <string>

#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/ui/View.h"

namespace horavo {

struct WidgetRunningTitle {
    WidgetSnapshot::Running r;
    int lines = 1;    // line limit of the task name
    double size = 0;  // font size of the task name
    ui::View body() const;
};

struct WidgetClock {
    int64_t start = 0;  // epoch milliseconds
    double size = 0;
    ui::View body() const;

    // The latest start a clock range can begin at: 4001-01-01T00:00:00Z.
    static constexpr int64_t distantFutureMs = 64'092'211'200'000;
};

struct StopPillLabel {
    std::string title;
    bool full = false;  // stretches to the full width
    double height = 0;  // minimum height
    double emphasis = 0;  // added to the background opacity
    ui::View body() const;
};

struct WidgetStopPill {
    bool full = false;
    double height = 0;
    ui::View body() const;
};

struct WidgetTodayHero {
    WidgetSnapshot s;
    Date now;
    double size = 0;  // font size of the total
    std::optional<std::string> label = std::nullopt;  // replaces the default caption
    ui::View body() const;
};

}  // namespace horavo
