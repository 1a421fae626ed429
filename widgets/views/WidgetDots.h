#pragma once
// The small marks of the timer widget: the task colour dot, the pulsing live
// dot and the start/stop glyph of a task row.

#include <string>

#include "platform/ui/View.h"

namespace horavo {

struct WidgetPalette {
    WidgetPalette() = delete;
    // The system green; only the live dot draws with it.
    static const ui::Style& live();
};

struct WidgetTaskDot {
    std::string hex;  // "#rrggbb"; anything unreadable draws black
    double size = 0;
    bool ring = false;
    ui::View body() const;
};

struct WidgetLiveDot {
    double size = 0;  // of the solid dot; the whole takes twice this
    ui::View body() const;
};

struct TaskRowGlyph {
    bool running = false;
    double size = 0;  // the symbol's font size
    ui::View body() const;
};

}  // namespace horavo
