/*
 * Builds the fixed entries that stand in for real data in the tools. A name selects a branch that
 * fills one TimerWidgetData, starting from the widgets' own sample data or from the crowded
 * variants made here, and both widgets' entries are then derived from it. All times are computed
 * from the given instant and calendar, so equal arguments describe the same moment. The name lists
 * and the branches must be kept in step by hand.
 */
#include "tools/widget-render/SampleStates.h"

#include <array>
#include <numeric>

#include "kit/model/Accent.h"
#include "widgets/WidgetBundle.h"
#include "widgets/WidgetSamples.h"

namespace horavo::render {

namespace {

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 3'600'000;

// Long names, so that rows cut them: 24 tasks from eight names in three phases.
constexpr std::array<std::string_view, 8> longNames = {
    "Quarterly planning and roadmap review",
    "Client portal redesign for the harbour office",
    "Research: pricing experiments across regions",
    "Design system tokens and component audit",
    "Hiring pipeline and interview scheduling",
    "Documentation overhaul for the public API",
    "Kitchen hub firmware update and field tests",
    "Emails, invoices and other administration",
};

// Starts from the idle sample and replaces its tasks, so whatever is not overwritten here stays as
// in that sample.
WidgetSnapshot manyTasks(Date now, const DayCalc& calc) {
    WidgetSnapshot s = WidgetSamples::snapshot(false, now, calc);
    s.tasks.clear();
    for (std::int64_t i = 0; i < WidgetSnapshot::maxTasks; ++i) {
        const std::string id = "t" + std::to_string(i + 1);
        // The names repeat every eight tasks and the phase tells them apart: i = 8 takes the first
        // name again, with "phase 2".
        const std::string name = std::string(longNames[static_cast<std::size_t>(i % 8)]) + ", phase " +
                                 std::to_string(i / 8 + 1);
        // The first duration steps by 7 minutes and wraps at 50, so i = 7 gives 49 and i = 8 gives
        // 6. The second falls by 2 hours per task, from 60 to 14 at the 24th; it would turn
        // negative after 31 tasks.
        s.tasks.push_back(WidgetSnapshot::TaskItem{id, name, std::string(Accent::taskAccentHex(id)),
                                                   (i * 7 % 50) * minute, (60 - 2 * i) * hour});
    }
    // A reference into the vector, so the tasks must not grow or be cleared while it is in use.
    // The running entry repeats this task's id, name and accent, and starts 2 h 5 min before now.
    const auto& fifth = s.tasks[4];
    s.running = WidgetSnapshot::Running{fifth.id, fifth.name, fifth.accentHex, now.ms() - 7'500'000, std::nullopt};
    // The total is a separate field and still holds the idle sample's value, so it is summed again
    // from the new tasks: 582 minutes for 24 of them. The 64-bit start value keeps the sum in 64
    // bits.
    s.todayTotalMs = std::accumulate(s.tasks.begin(), s.tasks.end(), std::int64_t{0},
                                     [](std::int64_t sum, const auto& item) { return sum + item.todayMs; });
    return s;
}

TeamSnapshot teamOfNine(Date now, const DayCalc& calc) {
    constexpr std::array<std::string_view, 9> names = {"Member One", "Member Two",   "Member Three",
                                                       "Member Four", "Member Five", "Member Six",
                                                       "Member Seven", "Member Eight", "Member Nine"};
    TeamSnapshot team;
    team.day = calc.dayKey(now);
    team.fetchedAt = now.ms();
    team.myId = "me";
    for (std::int64_t i = 0; i < 9; ++i) {
        TeamSnapshot::Member member;
        // The second member carries the id set as myId above, so exactly one member matches it;
        // the others are "mate-1", "mate-3" and so on, without a "mate-2".
        member.userId = i == 1 ? std::string("me") : "mate-" + std::to_string(i + 1);
        member.name = std::string(names[static_cast<std::size_t>(i)]);
        // Descends in steps of 47 minutes, from 376 for the first member to 0 for the ninth, so
        // the list is already ordered by time and ends with someone who has none.
        member.todayMs = (8 - i) * 47 * minute;
        // Three live: the first, the fourth and the seventh.
        if (i % 3 == 0) {
            // The live members started 11, 44 and 77 minutes before now; the rest get neither a
            // start time nor a task name.
            member.startTime = now.ms() - (i + 1) * 11 * minute;
            member.taskName = std::string(longNames[static_cast<std::size_t>(i % 8)]);
        }
        team.members.push_back(std::move(member));
    }
    return team;
}

}  // namespace

std::optional<widgetkit::AnyEntry> SampleState::entry(std::string_view kind) const {
    if (kind == TimerWidget::kindName) return widgetkit::anyEntry(timer);
    if (kind == TeamWidget::kindName) return widgetkit::anyEntry(team);
    return std::nullopt;
}

const std::vector<std::string>& sampleStateNames() {
    // contactSheetLayout makes one row per name, in this order, so an addition here also makes the
    // sheet taller.
    static const std::vector<std::string> names{"signed-out", "empty",        "idle",         "running",
                                                "many-tasks", "team",         "running-dark", "running-accented"};
    return names;
}

const std::vector<std::string>& teamSampleStateNames() {
    static const std::vector<std::string> names{"members", "loaded-other-day"};
    return names;
}

std::optional<SampleState> sampleState(std::string_view name, Date now, const DayCalc& calc) {
    SampleState state;
    state.name = std::string(name);
    TimerWidgetData data;
    if (name == "signed-out") {
        state.label = "signed out";
        data.snapshot = WidgetSnapshot::signedOut();
        data.team = TeamSnapshot::empty();
    } else if (name == "empty") {
        state.label = "empty";
        data.snapshot = WidgetSamples::snapshot(false, now, calc);
        // Clearing the tasks does not touch the stored total or the heat data, so each is reset as
        // well; otherwise the state would show time without tasks.
        data.snapshot.tasks.clear();
        data.snapshot.todayTotalMs = 0;
        data.snapshot.heatDays = std::nullopt;
        data.snapshot.heatEndKey = std::nullopt;
        data.team = TeamSnapshot::empty();
    } else if (name == "idle" || name == "running" || name == "members") {
        // "members" gets the same data as "idle" and differs only in its name and label.
        state.label = std::string(name);
        data.snapshot = WidgetSamples::snapshot(name == "running", now, calc);
        data.team = WidgetSamples::team(now, calc);
    } else if (name == "loaded-other-day") {
        state.label = "loaded another day";
        data.snapshot = WidgetSamples::snapshot(false, now, calc);
        data.team = WidgetSamples::team(now, calc);
        // The day key and the fetch time move back together, so the team looks consistently loaded
        // yesterday: for a now on 16 December, the key is that of the 15th. The timer snapshot
        // stays on today.
        data.team.day = calc.dayKey(calc.addDays(calc.startOfDay(now), -1));
        data.team.fetchedAt = calc.addDays(Date::fromMs(data.team.fetchedAt), -1).ms();
    } else if (name == "many-tasks") {
        state.label = "many tasks";
        data.snapshot = manyTasks(now, calc);
        data.team = teamOfNine(now, calc);
        data.pageRaw = 2;
    } else if (name == "team") {
        state.label = "team";
        data.snapshot = WidgetSamples::snapshot(false, now, calc);
        data.snapshot.heatDays = std::nullopt;
        data.snapshot.heatEndKey = std::nullopt;
        data.team = WidgetSamples::team(now, calc);
    } else if (name == "running-dark" || name == "running-accented") {
        // Both states hold the same running data; one departs from the defaults in its scheme, the
        // other in its rendering mode, never in both.
        const bool dark = name == "running-dark";
        state.label = dark ? "running, dark" : "running, accented";
        data.snapshot = WidgetSamples::snapshot(true, now, calc);
        data.team = WidgetSamples::team(now, calc);
        if (dark) state.scheme = ui::ColorScheme::dark;
        else state.mode = ui::WidgetRenderingMode::accented;
    } else {
        return std::nullopt;
    }
    // The team entry must be built first: the next line moves data away, and its team and snapshot
    // could not be relied on afterwards.
    state.team = TeamEntry{now, data.team, data.snapshot.signedIn};
    state.timer = TimerEntry{now, std::move(data)};
    return state;
}

}  // namespace horavo::render
