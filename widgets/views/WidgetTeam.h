#pragma once
// The team's day in the timer widget and the team widget: a member's round
// initial, the member row and the "Team today" section.

#include <cstdint>
#include <string>

#include "kit/widgetdata/TeamSnapshot.h"
#include "platform/ui/View.h"
#include "widgets/views/WidgetEnvironment.h"

namespace horavo {

struct WidgetAvatar {
    TeamSnapshot::Member m;
    double size = 0;  // diameter
    // Read from the environment when the view renders.
    WidgetColorMode color{};

    // The first character of the name's initials: "?" for a name without a word.
    static std::string letter(const std::string& name);
    ui::View body() const;
};

struct WidgetTeamRow {
    TeamSnapshot::Member m;
    Date now;
    bool me = false;       // the member is the signed-in user
    bool twoLine = false;  // the task line under the name rather than beside it
    double avatar = 0;     // diameter

    // The live dot and the task being tracked.
    static ui::View liveTask(const std::string& name);
    ui::View body() const;
};

struct WidgetTeamSection {
    TeamSnapshot team;
    Date now;
    int64_t maxRows = 0;  // a negative limit shows no rows
    ui::View body() const;
};

// "Team today" over the team's rows.
ui::View teamTodayLabel();
// What shows when nobody has time today: a note to open the host application
// while the team was never loaded.
ui::View teamEmptyNote(const TeamSnapshot& team);

// Whether the member is the snapshot's signed-in user (never without myId).
bool isMe(const TeamSnapshot& team, const TeamSnapshot::Member& m);

// How many of `rows` members a limit of `max` shows: a negative limit shows
// none rather than taking a negative prefix.
std::size_t shownMembers(std::size_t rows, int64_t max);

}  // namespace horavo
