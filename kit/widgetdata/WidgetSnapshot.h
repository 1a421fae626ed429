#pragma once
// The timer widget's input, shared by the host application and the widget
// extension: who is signed in, which timer runs, today's total, the task rows
// to offer and the minutes per day of the heat map. Coded with the plain
// JSON coders: instants are integer epoch milliseconds, absent optionals are
// left out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/sync/TimerState.h"
#include "kit/widgetdata/StoredSession.h"
#include "kit/widgetdata/WidgetHeat.h"

namespace horavo {

// Whether two task or user ids name the same one: ids compare as text, equal
// when their composed (NFC) forms are, wherever the extension matches them.
bool sameId(std::string_view a, std::string_view b);

struct WidgetSnapshot {
    struct Running {
        std::string taskId;
        std::string taskName;
        std::string accentHex;
        int64_t startTime = 0;  // epoch milliseconds
        std::optional<bool> pending = std::nullopt;  // true until the server confirms the start

        friend bool operator==(const Running&, const Running&) = default;

        static constexpr auto fields = std::tuple{
            field("taskId", &Running::taskId),
            field("taskName", &Running::taskName),
            field("accentHex", &Running::accentHex),
            field("startTime", &Running::startTime),
            optional("pending", &Running::pending),
        };
    };

    struct TaskItem {
        std::string id;
        std::string name;
        std::string accentHex;
        int64_t todayMs = 0;
        int64_t totalMs = 0;

        friend bool operator==(const TaskItem&, const TaskItem&) = default;

        static constexpr auto fields = std::tuple{
            field("id", &TaskItem::id),
            field("name", &TaskItem::name),
            field("accentHex", &TaskItem::accentHex),
            field("todayMs", &TaskItem::todayMs),
            field("totalMs", &TaskItem::totalMs),
        };
    };

    bool signedIn = false;
    std::string serverUrl;
    std::optional<std::string> userId = std::nullopt;
    int64_t updatedAt = 0;  // epoch milliseconds of the build
    std::optional<Running> running = std::nullopt;
    int64_t todayTotalMs = 0;  // of the visible tasks, when built
    std::optional<std::string> todayKey = std::nullopt;  // the day of todayTotalMs
    std::vector<TaskItem> tasks{};  // display order, at most maxTasks
    std::optional<std::vector<int64_t>> heatDays = std::nullopt;  // minutes per day, oldest first
    std::optional<std::string> heatEndKey = std::nullopt;  // the day of heatDays' last entry

    friend bool operator==(const WidgetSnapshot&, const WidgetSnapshot&) = default;

    static constexpr auto fields = std::tuple{
        field("signedIn", &WidgetSnapshot::signedIn),
        field("serverUrl", &WidgetSnapshot::serverUrl),
        optional("userId", &WidgetSnapshot::userId),
        field("updatedAt", &WidgetSnapshot::updatedAt),
        optional("running", &WidgetSnapshot::running),
        field("todayTotalMs", &WidgetSnapshot::todayTotalMs),
        optional("todayKey", &WidgetSnapshot::todayKey),
        field("tasks", &WidgetSnapshot::tasks),
        optional("heatDays", &WidgetSnapshot::heatDays),
        optional("heatEndKey", &WidgetSnapshot::heatEndKey),
    };

    static constexpr int64_t maxTasks = 24;

    // Nothing usable stored: signed out, on the default server. Made once.
    static const WidgetSnapshot& signedOut();

    // The snapshot of a task list: visible tasks in display order (the
    // running one first), today's totals, the heat days of every task, hidden
    // ones included, and the running block.
    static WidgetSnapshot build(const std::vector<HoravoTask>& tasks, const std::optional<RunningTimer>& running,
                                const std::optional<StoredSession>& session, Date now, const DayCalc& calc);

    // A copy with the running block replaced, at `now` (the moment of the
    // change). The name and colour come from the task's item, else from the
    // present block when it is for the same task, else "Task" in the id's
    // preset colour. When the change ends the present block (a stop, or a
    // switch to another task), that block's part inside today, up to the new
    // start or now, is added to today's total, so the total shown does not
    // drop until the next build brings the server's figure.
    WidgetSnapshot applying(const std::optional<RunningTimer>& timer, Date now, const DayCalc& calc) const;

    // Today's total with the running timer's part inside today; the stored
    // total counts only when it is of today (or of no recorded day).
    int64_t todayTotal(Date now, const DayCalc& calc) const;

    // The heat grid with today's cell showing the live total; none without heat days.
    std::optional<WidgetHeat::Grid> heatGrid(Date now, int64_t weeks, const DayCalc& calc) const;

    // The first task row.
    std::optional<TaskItem> lastTask() const;
};

}  // namespace horavo

template <>
struct std::hash<horavo::WidgetSnapshot::TaskItem> : horavo::Hasher {};
