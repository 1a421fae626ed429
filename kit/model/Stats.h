/*
 * Holds per-task time figures beside two overall totals as plain values. Each `fields` tuple pairs
 * a key text with a member, so a member added to a struct but not to its tuple takes part in
 * equality yet stays out of that table.
 */
#pragma once
// The statistics totals of the statistics endpoint. All totals are milliseconds.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"

namespace horavo {

struct StatsResponse {
    struct TaskStat {
        std::string taskId;
        std::string taskName;
        int64_t totalTime = 0;
        int64_t todayTime = 0;

        friend bool operator==(const TaskStat&, const TaskStat&) = default;

        static constexpr auto fields = std::tuple{
            field("taskId", &TaskStat::taskId),
            field("taskName", &TaskStat::taskName),
            field("totalTime", &TaskStat::totalTime),
            field("todayTime", &TaskStat::todayTime),
        };
    };

    // Nothing here keeps the two totals in step with this list.
    std::vector<TaskStat> tasks;
    int64_t grandTotal = 0;
    int64_t todayTotal = 0;

    friend bool operator==(const StatsResponse&, const StatsResponse&) = default;

    static constexpr auto fields = std::tuple{
        field("tasks", &StatsResponse::tasks),
        field("grandTotal", &StatsResponse::grandTotal),
        field("todayTotal", &StatsResponse::todayTotal),
    };
};

}  // namespace horavo
