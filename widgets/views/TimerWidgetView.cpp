/*
 * Draws the timer widget for one entry. TimerWidgetView hands the entry's data and date to
 * TimerWidgetContent, which shows the signed-out view or picks a layout by family; the small and
 * medium layouts are built here. Both show the running block with its clock and stop pill when
 * there is one, and today's total otherwise. The family is known only when the environment reader
 * runs, so the choice is made inside its closure.
 */
#include "widgets/views/TimerWidgetView.h"

#include <algorithm>

#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetLargeLayouts.h"
#include "widgets/views/WidgetRunning.h"
#include "widgets/views/WidgetSignedOut.h"
#include "widgets/views/WidgetTaskList.h"

namespace horavo {

using namespace ui;

View TimerWidgetView::body() const { return TimerWidgetContent{entry.data, entry.date}.body(); }

View TimerWidgetContent::body() const {
    // Data and moment are copied into the closure: the content object is a temporary in
    // TimerWidgetView::body and is gone once that returns.
    return EnvironmentReader([data = data, now = now](const EnvironmentValues& env) {
        if (!data.snapshot.signedIn) return WidgetSignedOut{data.storeUnreadable}.body();
        switch (env[keys::widgetFamily]) {
            case WidgetFamily::medium: return WidgetMedium{data.snapshot, now}.body();
            case WidgetFamily::large: return WidgetLarge{data, now}.body();
            case WidgetFamily::extraLarge: return WidgetExtraLarge{data, now}.body();
            // Small leaves the switch for the return below, which also catches a value outside the
            // four cases, so each path gives a view.
            case WidgetFamily::small: break;
        }
        return WidgetSmall{data.snapshot, now}.body();
    });
}

View WidgetSmall::body() const {
    std::vector<View> content;
    // A running block outranks the task list, and the hint to create a task appears only when
    // there is neither.
    if (s.running) {
        content = {
            WidgetRunningTitle{*s.running, 2, 14}.body(),
            Spacer(4),
            WidgetClock{s.running->startTime, 30}.body(),
            WidgetStopPill{true, 30}.body().padding(Edges::top(), 6),
        };
    } else if (!s.tasks.empty()) {
        std::vector<View> rows;
        // Taking the smaller of the two counts keeps the index inside the list: two tasks give two
        // rows, ten give three.
        const std::size_t shown = std::min<std::size_t>(s.tasks.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            rows.push_back(WidgetTaskRow{s.tasks[i], false, false, std::nullopt}.body().id(s.tasks[i].id));
        }
        content = {
            WidgetTodayHero{s, now, 30, std::nullopt}.body(),
            Spacer(6),
            VStack(std::move(rows), HorizontalAlignment::center, 0)
                .frame(FrameLimits().maxHeight(78).alignment(Alignment::center())),
        };
    } else {
        content = {
            WidgetTodayHero{s, now, 30, std::nullopt}.body(),
            Spacer(),
            Text("Create a task in Horavo to start.").font(Font::system(11)).foregroundStyle(Style::secondary()),
        };
    }
    // Follows the same test as the content above, so a tap on a shown running task opens that
    // task. The home link is made a std::string because both arms must share one type.
    const std::string url = s.running ? WidgetDeepLinks::task(s.running->taskId) : std::string(WidgetDeepLinks::home);
    return VStack(std::move(content), HorizontalAlignment::leading, 0)
        .transition(Transition::opacity())
        .id(idleKey(s))
        .frame(FrameLimits::fill(Alignment::topLeading()))
        .widgetURL(URL::make(url));
}

View WidgetMedium::body() const {
    std::vector<View> left;
    // Only the left column changes its kind of content here; the right one lists tasks in both
    // states and changes just its heading and which task it leaves out.
    if (s.running) {
        left = {
            WidgetRunningTitle{*s.running, 1, 14}.body(),
            Spacer(4),
            WidgetClock{s.running->startTime, 32}.body(),
            WidgetStopPill{true, 30}.body().padding(Edges::top(), 6),
        };
    } else {
        left = {WidgetTodayHero{s, now, 32, std::nullopt}.body(), Spacer()};
        // Without a last task the line is left out, and the total stands alone above the spacer.
        if (auto last = s.lastTask()) {
            left.push_back(
                Text("Last: " + last->name).font(Font::system(11)).foregroundStyle(Style::secondary()).lineLimit(1));
        }
    }

    std::vector<View> right{Text(s.running ? "Switch to" : "Start")
                                .font(Font::system(12, FontWeight::medium))
                                .foregroundStyle(Style::secondary())
                                .padding(Edges::bottom(), 2)};
    // Counts the rows added, not the tasks visited, so the running task passed over below does not
    // use up a place. With five tasks and the first one running, tasks two to five fill all four
    // rows.
    std::size_t shown = 0;
    for (const auto& item : s.tasks) {
        if (shown == 4) break;
        if (s.running && sameId(s.running->taskId, item.id)) continue;
        right.push_back(WidgetTaskRow{item, false, false, std::nullopt}.body().id(item.id));
        ++shown;
    }
    // Looks at the whole list, not at `shown`: when the running task is the only one, the heading
    // stands with no rows and no spacer.
    if (s.tasks.empty()) right.push_back(Spacer());

    // Only the left column takes its identity from idleKey(s); the rows on the right have their
    // task ids. The link goes to home in both states, unlike the small layout, which opens the
    // running task.
    return HStack(
               {
                   VStack(std::move(left), HorizontalAlignment::leading, 0)
                       .id(idleKey(s))
                       .transition(Transition::opacity())
                       .frame(FrameLimits::fill(Alignment::topLeading())),
                   VStack(std::move(right), HorizontalAlignment::leading, 0)
                       .frame(FrameLimits::fill(Alignment::topLeading())),
               },
               VerticalAlignment::top, 16)
        .widgetURL(URL::make(WidgetDeepLinks::home));
}

}  // namespace horavo
