/*
 * Lays out the team widget from one team snapshot and one moment. body() picks the signed-out view
 * or a layout by family; the rows are worked out once there and passed to small() or list(), which
 * both open with header() and total() and cap their members through shownMembers. Counts and times
 * are taken at the same `now`, so the parts of one drawing agree.
 */
#include "widgets/views/TeamWidgetContent.h"

#include "kit/model/DayCalc.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetDots.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetSignedOut.h"
#include "widgets/views/WidgetTeam.h"

namespace horavo {

using namespace ui;

std::string TeamWidgetContent::firstWord(const std::string& name) {
    // Leading blanks are skipped: "  Ann Lee" gives start 2 and end 5, so three characters, "Ann".
    const std::size_t start = name.find_first_not_of(' ');
    // An empty or all-blank name comes back unchanged; going on would pass npos to substr, which
    // throws.
    if (start == std::string::npos) return name;
    const std::size_t end = name.find(' ', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

View TeamWidgetContent::header(bool compact) const {
    std::vector<View> items{
        Text(compact ? "Team" : "Team · today").font(Font::system(12, FontWeight::medium)).foregroundStyle(Style::secondary()),
        Spacer(4),
    };
    const int64_t tracking = team.trackingCount(now, DayCalc::current());
    // With nobody tracking, both the dot and the count are left out, so the header does not read
    // "0 tracking".
    if (tracking >= 1) {
        items.push_back(WidgetLiveDot{5}.body());
        items.push_back(Text(std::to_string(tracking) + " tracking")
                            .font(Font::system(11.5))
                            .foregroundStyle(Style::secondary())
                            .lineLimit(1)
                            .contentTransition(ContentTransition::numericText()));
    }
    return HStack(std::move(items), VerticalAlignment::center, 4);
}

View TeamWidgetContent::total() const {
    return Text(minuteText(team.totalMs(now, DayCalc::current())))
        .font(Font::system(30, FontWeight::semibold, FontDesign::rounded))
        .monospacedDigit()
        .lineLimit(1)
        .minimumScaleFactor(0.6)
        .contentTransition(ContentTransition::numericText())
        .widgetAccentable();
}

View TeamWidgetContent::empty() const { return teamEmptyNote(team); }

std::vector<View> TeamWidgetContent::small(const std::vector<TeamSnapshot::Member>& rows) const {
    std::vector<View> items{
        header(true),
        total().padding(Edges::top(), 2),
        Text("today").font(Font::system(11)).foregroundStyle(Style::secondary()),
        Spacer(6),
    };
    if (rows.empty()) items.push_back(empty());
    std::vector<View> lines;
    // The loop indexes rows directly, so shownMembers must not answer more than the row count it
    // is given.
    for (std::size_t i = 0; i < shownMembers(rows.size(), 2); ++i) {
        const TeamSnapshot::Member& m = rows[i];
        std::vector<View> line{
            WidgetAvatar{m, 18}.body(),
            Text(firstWord(m.name))
                .font(Font::system(12, isMe(team, m) ? FontWeight::semibold : FontWeight::regular))
                .lineLimit(1),
        };
        if (m.live()) line.push_back(WidgetLiveDot{4}.body());
        line.push_back(Spacer(2));
        line.push_back(Text(minuteText(m.todayLive(now, DayCalc::current())))
                           .font(Font::system(11.5))
                           .monospacedDigit()
                           .foregroundStyle(Style::secondary()));
        // The user id, not the position, identifies the line, so it stays with its member when the
        // order of the rows changes.
        lines.push_back(HStack(std::move(line), VerticalAlignment::center, 6).id(m.userId));
    }
    // With no rows this stack is empty and stands below the note already added.
    items.push_back(VStack(std::move(lines), HorizontalAlignment::center, 5));
    return items;
}

std::vector<View> TeamWidgetContent::list(const std::vector<TeamSnapshot::Member>& rows, int64_t max) const {
    std::vector<View> items{
        header(false),
        total().padding(Edges::top(), 1),
        Divider().padding(Edges::vertical(), 8),
    };
    if (rows.empty()) items.push_back(empty());
    std::vector<View> members;
    for (std::size_t i = 0; i < shownMembers(rows.size(), max); ++i) {
        // isMe is asked per row, against the team's own user, so the row view needs no access to
        // the team.
        members.push_back(WidgetTeamRow{rows[i], now, isMe(team, rows[i]), true, 28}.body().id(rows[i].userId));
    }
    items.push_back(VStack(std::move(members), HorizontalAlignment::center, 8));
    // Takes up the height left over, so that a short list stays at the top.
    items.push_back(Spacer(0));
    return items;
}

// The link is set outside the reader, so the signed-out view carries it too.
View TeamWidgetContent::body() const {
    // The closure holds a copy of the whole content, because it may run after this object is gone.
    return Group(EnvironmentReader([content = *this](const EnvironmentValues& env) {
               if (!content.signedIn) return WidgetSignedOut{content.storeUnreadable}.body();
               // Worked out only once signed in is settled, and shared by whichever layout is
               // chosen.
               const std::vector<TeamSnapshot::Member> rows = content.team.rows(content.now, DayCalc::current());
               std::vector<View> items;
               // The override wins over the environment's family. The limits do not simply grow
               // with the family: extra large shows up to 7 members, large up to 8. The switch has
               // no default, so a family added later needs its own case or `items` stays empty.
               switch (content.familyOverride.value_or(env[keys::widgetFamily])) {
                   case WidgetFamily::small: items = content.small(rows); break;
                   case WidgetFamily::medium: items = content.list(rows, 2); break;
                   case WidgetFamily::extraLarge: items = content.list(rows, 7); break;
                   case WidgetFamily::large: items = content.list(rows, 8); break;
               }
               return VStack(std::move(items), HorizontalAlignment::leading, 0)
                   .frame(FrameLimits::fill(Alignment::topLeading()));
           }))
        .widgetURL(URL::make(WidgetDeepLinks::team));
}

}  // namespace horavo
