#pragma once
// The large and extra-large timer layouts, which measure the space they are
// given, and the two pieces they share: the top block and the divider in
// front of each later block.

#include <cstdint>

#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/ui/View.h"
#include "widgets/TimerEntry.h"

namespace horavo {

struct WidgetLargeHero {
    WidgetSnapshot s;
    Date now;
    ui::View body() const;
};

struct WidgetSectionDivider {
    ui::View body() const;
};

// Hero, task list, then the heat map and the team section as far as the
// height allows.
struct WidgetLarge {
    TimerWidgetData data;
    Date now;
    ui::View body() const;
};

// Hero and task list on the left; heat map and the team on the right.
struct WidgetExtraLarge {
    TimerWidgetData data;
    Date now;
    ui::View body() const;

    // Task and team rows for a content height; a height that gives no finite
    // count gives the fewest rows.
    static int64_t taskRows(double height, bool running);
    static int64_t teamRows(double height, bool hasHeat);
};

}  // namespace horavo
