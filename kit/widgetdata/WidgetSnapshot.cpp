/*
 * Turns the task list, the running timer and the session into the widget's stored snapshot, and
 * keeps its figures right between builds. build sums today's total without a live part and hands
 * over to applying when the running task is not in the list. applying works on a copy and moves a
 * finished block into the total, while todayTotal adds the block still running at read time and
 * heatGrid takes its last figure from there. Stored total and running block must therefore change
 * together, or time is counted twice or dropped.
 */
#include "kit/widgetdata/WidgetSnapshot.h"

#include <algorithm>

#include "kit/model/Accent.h"
#include "kit/model/Saturating.h"
#include "kit/stats/Analytics.h"
#include "kit/sync/APIClient.h"
#include "platform/text/TextCompare.h"

namespace horavo {
namespace {

std::string liveServerText() { return std::string(APIClient::liveServer().buffer()); }

}  // namespace

bool sameId(std::string_view a, std::string_view b) { return text::textEqual(a, b); }

// The value is built on the first call and lives as long as the process, so callers may keep the
// reference.
const WidgetSnapshot& WidgetSnapshot::signedOut() {
    static const WidgetSnapshot value = [] {
        WidgetSnapshot out;
        out.serverUrl = liveServerText();
        return out;
    }();
    return value;
}

WidgetSnapshot WidgetSnapshot::build(const std::vector<HoravoTask>& tasks, const std::optional<RunningTimer>& running,
                                     const std::optional<StoredSession>& session, Date now, const DayCalc& calc) {
    WidgetSnapshot out;
    // Today's bounds once for every task (the one-task total is the task's
    // time in this window).
    const int64_t todayFirst = calc.startOfDay(now).ms();
    const int64_t todayLast = calc.endOfDay(now).ms();

    // A view into running's own id, valid here because running outlives the sort.
    std::optional<std::string_view> runningId;
    if (running) runningId = running->taskId;
    const std::vector<HoravoTask> ordered = Analytics::sortTasks(tasks, runningId);
    const std::size_t kept = std::min(ordered.size(), static_cast<std::size_t>(maxTasks));
    out.tasks.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const HoravoTask& task = ordered[i];
        out.tasks.push_back({task.id, task.name, task.accentHex(), Analytics::taskWindowMs(task, todayFirst, todayLast),
                             task.totalMs()});
    }

    if (session) {
        out.signedIn = true;
        out.serverUrl = session->server;
        out.userId = session->userId;
    } else {
        out.serverUrl = liveServerText();
    }
    out.updatedAt = now.ms();
    // Runs over the full list rather than the kept items, so visible tasks past the first 24 still
    // count towards the total.
    for (const HoravoTask& task : tasks) {
        if (!task.hidden)
            out.todayTotalMs = saturatingAdd(out.todayTotalMs, Analytics::taskWindowMs(task, todayFirst, todayLast));
    }
    out.todayKey = calc.dayKey(now);
    out.heatDays = WidgetHeat::minutesPerDay(tasks, now, WidgetHeat::days, calc);
    out.heatEndKey = out.todayKey;

    if (!running) return out;
    // Hidden tasks have no item but still name their running block.
    const auto named = std::find_if(tasks.begin(), tasks.end(),
                                    [&](const HoravoTask& task) { return sameId(task.id, running->taskId); });
    // out has no running block yet, so applying banks nothing here; with no item to match either,
    // the block gets the name "Task" and the preset colour of its id.
    if (named == tasks.end()) return out.applying(running, now, calc);
    out.running = Running{named->id, named->name, named->accentHex(), running->startTime, running->pending};
    return out;
}

WidgetSnapshot WidgetSnapshot::applying(const std::optional<RunningTimer>& timer, Date now,
                                        const DayCalc& calc) const {
    WidgetSnapshot out = *this;
    // A new start of the same task (a confirmation, a moved start) ends nothing.
    if (running && (!timer || !sameId(running->taskId, timer->taskId))) {
        // The old block ends where the new one starts, but not after now. With an old start at
        // 10:00, a new start at 10:30 and now at 10:31, 30 minutes are banked and the last minute
        // belongs to the new timer.
        const int64_t until = timer ? std::min(timer->startTime, now.ms()) : now.ms();
        // Only the part inside today counts: a block from 23:30 yesterday stopped at 00:20 banks
        // 20 minutes.
        const int64_t banked = liveRangeMs(running->startTime, until, calc.startOfDay(now), calc.endOfDay(now));
        const std::string today = calc.dayKey(now);
        if (todayKey && *todayKey != today) {
            // The stored total is of another day and no longer counts.
            out.todayTotalMs = banked;
            out.todayKey = today;
        } else {
            out.todayTotalMs = saturatingAdd(todayTotalMs, banked);
        }
    }
    if (!timer) {
        out.running.reset();
        return out;
    }
    std::string name;
    std::string colour;
    const auto item = std::find_if(tasks.begin(), tasks.end(),
                                   [&](const TaskItem& task) { return sameId(task.id, timer->taskId); });
    // The item goes first, so a name in the list wins over the one carried by the present block.
    if (item != tasks.end()) {
        name = item->name;
        colour = item->accentHex;
    } else if (running && sameId(running->taskId, timer->taskId)) {
        // Only the block of the same task: after a switch to a task without
        // an item, the old block's name would label the wrong task.
        name = running->taskName;
        colour = running->accentHex;
    } else {
        name = "Task";
        colour = std::string(Accent::taskAccentHex(timer->taskId));
    }
    out.running = Running{timer->taskId, std::move(name), std::move(colour), timer->startTime, timer->pending};
    return out;
}

int64_t WidgetSnapshot::todayTotal(Date now, const DayCalc& calc) const {
    // A total without a day key is taken as today's; one from another day counts as 0, so after
    // midnight only the running part shows.
    const int64_t base = todayKey && *todayKey != calc.dayKey(now) ? 0 : todayTotalMs;
    if (!running) return base;
    return saturatingAdd(base, liveRangeMs(running->startTime, now.ms(), calc.startOfDay(now), calc.endOfDay(now)));
}

std::optional<WidgetHeat::Grid> WidgetSnapshot::heatGrid(Date now, int64_t weeks, const DayCalc& calc) const {
    if (!heatDays || heatDays->empty()) return std::nullopt;
    // The division drops a part minute, so 119 seconds show as 1 minute.
    return WidgetHeat::grid(*heatDays, heatEndKey, now, weeks, todayTotal(now, calc) / MINUTE_MS, calc);
}

std::optional<WidgetSnapshot::TaskItem> WidgetSnapshot::lastTask() const {
    if (tasks.empty()) return std::nullopt;
    return tasks.front();
}

}  // namespace horavo
