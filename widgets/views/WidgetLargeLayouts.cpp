/*
 * Lays out the two large widget sizes from the space measured at render. Both start with the hero,
 * whose height depends on whether a timer runs, and give the task list a row count that follows
 * from the height. The large layout asks WidgetLayout which blocks fit and stacks them in one
 * column. The extra-large one does its own row arithmetic for two columns and keeps the team block
 * even when it has no rows. Heat map and team are links of their own; the widget URL leads home.
 */
#include "widgets/views/WidgetLargeLayouts.h"

#include <algorithm>
#include <cmath>

#include "kit/model/DayCalc.h"
#include "kit/model/Saturating.h"
#include "kit/widgetdata/WidgetLayout.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetHeatMap.h"
#include "widgets/views/WidgetLink.h"
#include "widgets/views/WidgetRunning.h"
#include "widgets/views/WidgetTaskList.h"
#include "widgets/views/WidgetTeam.h"

namespace horavo {

using namespace ui;
namespace L = WidgetLayout;

namespace {

// A row count from a quotient of points: truncated, then clamped; a quotient
// that is no finite number counts as the fewest rows.
int64_t rowCount(double quotient, int64_t least, int64_t most) {
    // An infinite quotient has to be caught here, since saturating it would end in the most rows
    // instead of the fewest.
    if (!std::isfinite(quotient)) return least;
    // With limits 1 and 6, a quotient of 3.9 gives 3, 9.2 gives 6 and -2.5 gives 1.
    return std::clamp(saturatingInt64(quotient), least, most);
}

View heatBlock(const WidgetSnapshot& s, Date now, double width) {
    return WidgetLink{std::string(WidgetDeepLinks::stats), WidgetHeatMap{s, now, width}.body()}.body();
}

}  // namespace

View WidgetLargeHero::body() const {
    View content = s.running ? HStack(
                                   {
                                       VStack({WidgetRunningTitle{*s.running, 1, 15}.body(),
                                               WidgetClock{s.running->startTime, 36}.body()},
                                              HorizontalAlignment::leading, 0),
                                       Spacer(8),
                                       WidgetStopPill{false, 34}.body().padding(Edges::bottom(), 3),
                                   },
                                   VerticalAlignment::bottom)
                             : WidgetTodayHero{s, now, 34, std::nullopt}.body();
    // The frame pins the hero to the same height that taskRows subtracts, so the rows below can be
    // counted without measuring it. The id changes when the timer starts, stops or moves to
    // another task, which makes the hero a new view and lets the transition play.
    return content.frame(std::nullopt, L::heroHeight(s.running.has_value()), Alignment::topLeading())
        .frame(FrameLimits().maxWidth(infinity).alignment(Alignment::leading()))
        .id(idleKey(s))
        .transition(Transition::scaled(0.97, UnitPoint::topLeading()).combined(Transition::opacity()));
}

View WidgetSectionDivider::body() const { return Divider().frame(std::nullopt, L::sectionGap); }

View WidgetLarge::body() const {
    return GeometryReader([data = data, now = now](Size size) {
               const double H = size.height, W = size.width;
               const WidgetSnapshot& s = data.snapshot;
               // Counted for the same `now` that the team section is drawn with, so the block
               // choice and the drawing agree on the members.
               const auto members = static_cast<int64_t>(data.team.rows(now, DayCalc::current()).size());
               const L::Blocks blocks = L::largeBlocks(H, s.running.has_value(), s.heatDays.has_value(), members,
                                                       static_cast<int64_t>(s.tasks.size()));
               std::vector<View> items{
                   WidgetLargeHero{s, now}.body(),
                   WidgetSectionDivider{}.body(),
                   WidgetTaskList{data, now, blocks.rows}.body(),
               };
               // Each optional block brings its own divider in front, so a block left out leaves
               // no stray line.
               if (blocks.heat) {
                   items.push_back(WidgetSectionDivider{}.body());
                   items.push_back(heatBlock(s, now, W));
               }
               if (blocks.team()) {
                   items.push_back(WidgetSectionDivider{}.body());
                   items.push_back(WidgetLink{std::string(WidgetDeepLinks::team),
                                              WidgetTeamSection{data.team, now, blocks.teamRows}.body()}
                                       .body());
               }
               return VStack(std::move(items), HorizontalAlignment::leading, 0).frame(W, H, Alignment::topLeading());
           })
        .widgetURL(URL::make(WidgetDeepLinks::home));
}

int64_t WidgetExtraLarge::taskRows(double height, bool running) {
    // The height left below the hero, the divider and the list header is shared out in whole rows:
    // room for 4.7 rows counts as 4 before the limits apply.
    return rowCount((height - L::heroHeight(running) - L::sectionGap - L::listHeader) / L::rowHeight, L::minRows,
                    L::maxRows);
}

int64_t WidgetExtraLarge::teamRows(double height, bool hasHeat) {
    // The team header is taken off in both cases; the heat map and its divider count only when
    // they are drawn above it.
    const double reserve = hasHeat ? L::heatHeight() + L::sectionGap + L::teamHeader : L::teamHeader;
    // One row is asked for even when no height is left, and there is no practical upper limit
    // here.
    return rowCount((height - reserve) / L::teamRowHeight, 1, INT64_MAX_V);
}

View WidgetExtraLarge::body() const {
    return GeometryReader([data = data, now = now](Size size) {
               const double H = size.height, W = size.width;
               const WidgetSnapshot& s = data.snapshot;
               // Two columns and the gap of the HStack below fill the width: 700 points give 336
               // each. Both uses of 28 must change together.
               const double column = (W - 28) * 0.5;

               View left = VStack(
                               {
                                   WidgetLargeHero{s, now}.body(),
                                   WidgetSectionDivider{}.body(),
                                   WidgetTaskList{data, now, taskRows(H, s.running.has_value())}.body(),
                               },
                               HorizontalAlignment::leading, 0)
                               .frame(column, H, Alignment::topLeading());

               std::vector<View> right;
               const bool hasHeat = s.heatDays.has_value();
               if (hasHeat) {
                   right.push_back(heatBlock(s, now, column));
                   right.push_back(WidgetSectionDivider{}.body());
               }
               // A team without rows still gets its header and a note, so the link below has
               // something to show and tap.
               View team = !data.team.rows(now, DayCalc::current()).empty()
                               ? WidgetTeamSection{data.team, now, teamRows(H, hasHeat)}.body()
                               : VStack({teamTodayLabel().frame(std::nullopt, L::teamHeader),
                                         teamEmptyNote(data.team)},
                                        HorizontalAlignment::leading, 4);
               right.push_back(WidgetLink{std::string(WidgetDeepLinks::team), team}.body());
               right.push_back(Spacer(0));

               return HStack({left, VStack(std::move(right), HorizontalAlignment::leading, 0)
                                        .frame(column, H, Alignment::topLeading())},
                             VerticalAlignment::top, 28);
           })
        .widgetURL(URL::make(WidgetDeepLinks::home));
}

}  // namespace horavo
