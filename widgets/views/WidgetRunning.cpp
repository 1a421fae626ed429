/*
 * Draws what the widget shows about the timer: title, clock and stop button while one runs, and
 * the day's total. The parts are independent values that a layout combines; they share no state
 * and take the start time or the snapshot from their caller. The clock and the total stay on one
 * line and shrink when space is short.
 */
#include "widgets/views/WidgetRunning.h"

#include "kit/model/DayCalc.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetDots.h"
#include "widgets/views/WidgetIntents.h"

namespace horavo {

using namespace ui;

View WidgetRunningTitle::body() const {
    // An unset flag counts as not pending. While pending, the start time is left out of the text.
    const bool pending = r.pending.value_or(false);
    const std::string since =
        pending ? std::string("Starting…") : "Since " + DayCalc::current().format(Date::fromMs(r.startTime), "HH:mm");
    return VStack(
        {
            HStack(
                {
                    // The dot's bottom sits 1 point below the name's first baseline.
                    WidgetTaskDot{r.accentHex, 8, false}.body().alignmentGuideFirstTextBaseline(
                        [](Size s) { return s.height - 1; }),
                    Text(r.taskName).font(Font::system(size, FontWeight::semibold)).lineLimit(lines),
                },
                VerticalAlignment::firstTextBaseline, 7),
            // Moved 1 point left, the live dot's square centres under the task dot.
            HStack(
                {
                    WidgetLiveDot{5}.body(),
                    Group(Text(since))
                        .font(Font::system(11.5))
                        .foregroundStyle(Style::secondary())
                        .contentTransition(ContentTransition::opacity()),
                },
                VerticalAlignment::center, 3)
                .padding(Edges::leading(), -1),
        },
        HorizontalAlignment::leading, 2);
}

View WidgetClock::body() const {
    // A start past the distant future cannot begin a range; it reads as not
    // yet started ("0:00:00") instead.
    const int64_t from = start > distantFutureMs ? distantFutureMs : start;
    // The single line may shrink to 55 per cent, so a clock of size 36 can go down to 19.8 points.
    return TimerText(from)
        .font(Font::system(size, FontWeight::medium, FontDesign::rounded))
        .monospacedDigit()
        .lineLimit(1)
        .minimumScaleFactor(0.55)
        .contentTransition(ContentTransition::numericText())
        .widgetAccentable();
}

View StopPillLabel::body() const {
    FrameLimits limits = FrameLimits().minHeight(height).alignment(Alignment::center());
    // Without `full` no maximum width is set, and the pill keeps to its label and padding.
    if (full) limits = limits.maxWidth(infinity);
    // `emphasis` changes only the fill: 0 gives an opacity of 0.14, 0.1 gives 0.24. The capsule
    // content shape makes the padding take taps as well.
    return Label(title, "stop.fill")
        .font(Font::system(13, FontWeight::semibold))
        .foregroundStyle(Style::of(SemanticColor::red))
        .padding(Edges::horizontal(), 16)
        .frame(limits)
        .background(Capsule().fill(Style::of(SemanticColor::red)).opacity(emphasis + 0.14))
        .contentShape(ShapeKind::capsule);
}

View WidgetStopPill::body() const {
    // The stop intent has no parameters, so the pill need not know which task is running.
    return Button(WidgetIntentValues::stop(), StopPillLabel{"Stop", full, height, 0}.body());
}

View WidgetTodayHero::body() const {
    // A label that is set wins even when it is empty; the fallback depends on whether a timer
    // runs.
    const std::string caption = label ? *label : (s.running ? "Today" : "Not tracking");
    return VStack(
        {
            Text(caption).font(Font::system(12, FontWeight::medium)).foregroundStyle(Style::secondary()),
            Text(minuteText(s.todayTotal(now, DayCalc::current())))
                .font(Font::system(size, FontWeight::semibold, FontDesign::rounded))
                .monospacedDigit()
                .lineLimit(1)
                .minimumScaleFactor(0.6)
                .contentTransition(ContentTransition::numericText())
                .widgetAccentable()
                .invalidatableContent(),
        },
        HorizontalAlignment::leading, 1);
}

}  // namespace horavo
