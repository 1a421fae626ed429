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

// When to ask for the next timeline: after `date`. A timeline `retrying`
// was made without data that could not be read now (a store another
// program holds): the host asks again soon, backing off while that goes on,
// and after `date` at the latest (TimelineScheduler).
struct ReloadPolicy {
    Date date;
    bool retrying = false;
    static ReloadPolicy after(Date date) { return ReloadPolicy{date}; }
    static ReloadPolicy retryingBy(Date date) { return ReloadPolicy{date, true}; }
    friend bool operator==(const ReloadPolicy&, const ReloadPolicy&) = default;
};

template <class Entry>
struct Timeline {
    std::vector<Entry> entries;
    ReloadPolicy policy;
};

}  // namespace horavo::widgetkit
