#pragma once
// What a widget's timeline provider answers: entries, each with its date, and
// the date after which the host asks again. The provider shape a widget
// implements:
//
//   Entry placeholder(const TimelineContext&);
//   void getSnapshot(const TimelineContext&, std::function<void(Entry)>);   // calls back before it returns
//   void getTimeline(const TimelineContext&, std::function<void(Timeline<Entry>)>);
//                                    // returns at once, calls back exactly once from a task of its own
//
// where Entry has a `Date date`.

#include <vector>

#include "platform/calendar/Date.h"
#include "platform/ui/WidgetFamily.h"

namespace horavo::widgetkit {

using ui::WidgetFamily;
using ui::rawValue;
using ui::widgetFamily;

struct TimelineContext {
    WidgetFamily family = WidgetFamily::small;
    bool isPreview = false;
};

// When to ask for the next timeline: after `date`.
struct ReloadPolicy {
    Date date;
    static ReloadPolicy after(Date date) { return ReloadPolicy{date}; }
    friend bool operator==(const ReloadPolicy&, const ReloadPolicy&) = default;
};

template <class Entry>
struct Timeline {
    std::vector<Entry> entries;
    ReloadPolicy policy;
};

}  // namespace horavo::widgetkit
