#pragma once
// The timer widget's views: the root, the choice by family and the small and
// medium layouts. The family is read from the environment when they render.

#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/ui/View.h"
#include "widgets/TimerEntry.h"

namespace horavo {

struct TimerWidgetView {
    TimerEntry entry;
    ui::View body() const;
};

struct TimerWidgetContent {
    TimerWidgetData data;
    Date now;
    ui::View body() const;
};

struct WidgetSmall {
    WidgetSnapshot s;
    Date now;
    ui::View body() const;
};

struct WidgetMedium {
    WidgetSnapshot s;
    Date now;
    ui::View body() const;
};

}  // namespace horavo
