/*
 * Builds the task list of the large layouts: a header with paging buttons above one page of tasks,
 * each row a button for its task. WidgetTaskList works out the page count and the page once and
 * passes them on, so header and rows agree. Nothing here keeps state: a button carries an intent
 * value, and the page number and direction come in with the entry's data.
 */
#include "widgets/views/WidgetTaskList.h"

#include "kit/model/DayCalc.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetDots.h"
#include "widgets/views/WidgetIntents.h"

namespace horavo {

using namespace ui;

View WidgetTaskRow::body() const {
    std::vector<View> content{
        WidgetTaskDot{t.accentHex, 7, false}.body(),
        Text(t.name).font(Font::system(13, running ? FontWeight::semibold : FontWeight::regular)).lineLimit(1),
        Spacer(4),
    };
    // Totals below 1 ms are left out even when showToday is set.
    if (showToday && t.todayMs >= 1) {
        content.push_back(Text(minuteText(t.todayMs))
                              .font(Font::system(12))
                              .monospacedDigit()
                              .foregroundStyle(Style::secondary())
                              .contentTransition(ContentTransition::numericText())
                              .invalidatableContent());
    }
    content.push_back(TaskRowGlyph{running, 20}.body().contentTransition(ContentTransition::symbolReplace()));

    FrameLimits limits = FrameLimits().maxWidth(infinity).alignment(Alignment::center());
    // Without a height the row stretches into the space it is offered; with one, the fixed frame
    // below sets it.
    if (!height) limits = limits.maxHeight(infinity);
    View row = HStack(std::move(content), VerticalAlignment::center, 8).frame(limits);
    if (height) row = row.frame(std::nullopt, *height);
    // The start intent serves both cases because it toggles: on the running task it stops the
    // timer. The rectangular content shape lets the empty middle of the row take taps too.
    return Button(WidgetIntentValues::start(t.id), row.contentShape(ShapeKind::rectangle))
        .accessibilityLabel((running ? "Stop " : "Start ") + t.name);
}

// `delta` is a relative step, -1 back and 1 forward; the button does not check whether such a page
// exists.
View WidgetListHeader::pager(std::string_view symbol, int64_t delta) {
    return Button(WidgetIntentValues::page(delta), Image(symbol)
                                                       .font(Font::system(12, FontWeight::semibold))
                                                       .foregroundStyle(Style::secondary())
                                                       .frame(26.0, 22.0)
                                                       .contentShape(ShapeKind::rectangle));
}

View WidgetListHeader::body() const {
    std::vector<View> items{
        Text(title).font(Font::system(12, FontWeight::medium)).foregroundStyle(Style::secondary()),
        Spacer(4),
    };
    if (trailing) {
        items.push_back(Text(*trailing)
                            .font(Font::system(12))
                            .monospacedDigit()
                            .foregroundStyle(Style::secondary())
                            .contentTransition(ContentTransition::numericText()));
    }
    // With a single page there is nowhere to go, so the chevrons appear from two pages on.
    if (pages >= 2) {
        items.push_back(HStack({pager("chevron.left", -1).accessibilityLabel("Previous tasks"),
                                pager("chevron.right", 1).accessibilityLabel("More tasks")},
                               VerticalAlignment::center, 2));
    }
    return HStack(std::move(items), VerticalAlignment::center, 10).frame(std::nullopt, 22.0);
}

View WidgetTaskPage::body() const {
    // A negative page or page size names no items (the paging range would
    // clamp them onto the first page).
    WidgetPaging::IndexRange slice;
    if (page >= 0 && perPage >= 0) {
        slice = WidgetPaging::range(page, perPage, static_cast<int64_t>(tasks.size()));
    }
    std::vector<View> rows;
    for (int64_t i = slice.lower; i < slice.upper; ++i) {
        const auto& item = tasks[static_cast<std::size_t>(i)];
        const bool running = s.running && sameId(s.running->taskId, item.id);
        // The item's id gives the row its identity, so it counts as the same row when the order
        // changes.
        rows.push_back(WidgetTaskRow{item, running, true, 28.0}.body().id(item.id));
    }
    // A new page number gives the stack a new id, which lets the push transition run. A negative
    // direction enters from the leading edge, 0 and above from the trailing one.
    return VStack(std::move(rows), HorizontalAlignment::center, 0)
        .frame(FrameLimits().maxWidth(infinity).alignment(Alignment::top()))
        .id("page-" + std::to_string(page))
        .transition(Transition::push(direction < 0 ? Edges::leading() : Edges::trailing()));
}

View WidgetTaskList::body() const {
    const WidgetSnapshot& s = data.snapshot;
    const auto count = static_cast<int64_t>(s.tasks.size());
    const int64_t pages = WidgetPaging::pages(count, rows);
    // The raw page is resolved against the current page count, which changes with the number of
    // tasks and of rows that fit.
    const int64_t page = WidgetPaging::page(data.pageRaw, pages);

    std::string title = "Start";
    std::optional<std::string> trailing;
    // While a timer runs, the large hero shows the clock in place of the day's total, so the
    // header carries the total instead.
    if (s.running) {
        title = "Tasks";
        trailing = "Today " + minuteText(s.todayTotal(now, DayCalc::current()));
    }
    View below = s.tasks.empty()
                     ? Text("Create a task in Horavo to start.")
                           .font(Font::system(12))
                           .foregroundStyle(Style::secondary())
                           .frame(FrameLimits().maxWidth(infinity).alignment(Alignment::leading()))
                           .padding(Edges::top(), 6)
                     : WidgetTaskPage{s, s.tasks, rows, page, data.pageDirection}.body();
    // Takes the height offered and keeps the list at the top, so a short page does not drift to
    // the middle.
    return VStack({WidgetListHeader{title, trailing, page, pages}.body(), below}, HorizontalAlignment::center, 0)
        .frame(FrameLimits().maxHeight(infinity).alignment(Alignment::top()));
}

}  // namespace horavo
