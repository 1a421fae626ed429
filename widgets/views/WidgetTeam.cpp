/*
 * Builds the team views: a header with the day's total, then a row per member with a round
 * initial, name, minutes and, while live, the task. The section asks the snapshot for its rows,
 * cuts them to the limit and hands each to a row view, which builds the avatar in turn. One `now`
 * is passed down to the total and the rows, so their figures refer to the same moment. No state is
 * kept between renderings.
 */
#include "widgets/views/WidgetTeam.h"

#include <algorithm>

#include "kit/model/Accent.h"
#include "kit/model/DayCalc.h"
#include "kit/widgetdata/WidgetLayout.h"
#include "platform/text/Unicode.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetDots.h"

namespace horavo {

using namespace ui;

View teamTodayLabel() {
    return Text("Team today").font(Font::system(12, FontWeight::medium)).foregroundStyle(Style::secondary());
}

View teamEmptyNote(const TeamSnapshot& team) {
    return Text(team.loaded() ? "Nobody has tracked time today." : "Open Horavo to load your team.")
        .font(Font::system(12))
        .foregroundStyle(Style::secondary());
}

bool isMe(const TeamSnapshot& team, const TeamSnapshot::Member& m) { return team.myId && sameId(*team.myId, m.userId); }

std::size_t shownMembers(std::size_t rows, int64_t max) {
    // Must precede the cast: -1 would turn into a huge size_t and the minimum would then be all
    // the rows. With 5 rows, a max of 3 gives 3 and a max of 8 gives 5.
    if (max <= 0) return 0;
    return std::min(rows, static_cast<std::size_t>(max));
}

std::string WidgetAvatar::letter(const std::string& name) { return text::graphemePrefix(Accent::initials(name), 1); }

View WidgetAvatar::body() const {
    // Captures a copy, since callers build the avatar as a temporary that is gone once body()
    // returns, while the closure runs at rendering.
    return EnvironmentReader([view = *this](const EnvironmentValues& env) {
        WidgetAvatar avatar = view;
        avatar.color = WidgetColorMode::read(env);
        const bool monochrome = avatar.color.isMonochrome();
        // The full-colour disc takes its colour from the user id, so renaming a member does not
        // change it.
        View circle = monochrome ? Circle().fill(Style::primary()).opacity(0.18) : [&] {
            const Accent::RGB c = Accent::rgb(Accent::colorForId(avatar.m.userId));
            return Circle().fill(Style::of(Color{c.r, c.g, c.b, 1}));
        }();
        return Text(letter(avatar.m.name))
            .font(Font::system(avatar.size * 0.46, FontWeight::semibold, FontDesign::rounded))
            .foregroundStyle(monochrome ? Style::primary() : Style::of(SemanticColor::white))
            .frame(avatar.size, avatar.size)
            .background(circle);
    });
}

View WidgetTeamRow::liveTask(const std::string& name) {
    return HStack({WidgetLiveDot{5}.body(),
                   Text(name).font(Font::system(11.5)).foregroundStyle(Style::secondary()).lineLimit(1)},
                  VerticalAlignment::center, 3);
}

View WidgetTeamRow::body() const {
    const bool live = m.live();
    // An empty task name counts as no task, otherwise the dot would stand beside blank text.
    const bool showTask = live && m.taskName && !m.taskName->empty();
    const FontWeight weight = me ? FontWeight::semibold : FontWeight::regular;
    std::vector<View> items{WidgetAvatar{m, avatar}.body()};
    if (twoLine) {
        std::vector<View> lines{Text(m.name).font(Font::system(13, weight)).lineLimit(1)};
        if (showTask) lines.push_back(liveTask(*m.taskName));
        items.push_back(VStack(std::move(lines), HorizontalAlignment::leading, 1));
    } else {
        // The priority favours the name over the task beside it when width is short.
        items.push_back(Text(m.name).font(Font::system(12.5, weight)).lineLimit(1).layoutPriority(1));
        if (showTask) items.push_back(liveTask(*m.taskName));
    }
    items.push_back(Spacer(4));
    items.push_back(Text(minuteText(m.todayLive(now, DayCalc::current())))
                        .font(Font::system(12.5, live ? FontWeight::semibold : FontWeight::regular))
                        .foregroundStyle(live ? Style::primary() : Style::secondary())
                        .monospacedDigit()
                        .contentTransition(ContentTransition::numericText()));
    return HStack(std::move(items), VerticalAlignment::center, 9);
}

View WidgetTeamSection::body() const {
    const DayCalc calc = DayCalc::current();
    const std::vector<TeamSnapshot::Member> rows = team.rows(now, calc);
    // The total is asked of the team, not summed from the rows shown, so maxRows does not alter
    // it.
    std::vector<View> items{
        HStack({teamTodayLabel(),
                Spacer(),
                Text(minuteText(team.totalMs(now, calc)))
                    .font(Font::system(12))
                    .monospacedDigit()
                    .foregroundStyle(Style::secondary())
                    .contentTransition(ContentTransition::numericText())})
            .frame(std::nullopt, WidgetLayout::teamHeader),
    };
    for (std::size_t i = 0; i < shownMembers(rows.size(), maxRows); ++i) {
        // The user id gives the row its identity, so it follows the member when the order changes.
        items.push_back(WidgetTeamRow{rows[i], now, isMe(team, rows[i]), false, 18}
                            .body()
                            .frame(std::nullopt, WidgetLayout::teamRowHeight)
                            .id(rows[i].userId));
    }
    return VStack(std::move(items), HorizontalAlignment::leading, 0);
}

}  // namespace horavo
