/*
 * Derives a task's total, latest start and colour from its entries and group, afresh on each call.
 */
#include "kit/model/HoravoTask.h"

#include "kit/model/Accent.h"
#include "kit/model/Saturating.h"

namespace horavo {

int64_t HoravoTask::totalMs() const {
    int64_t total = 0;
    for (const TimeEvent& event : events) total = saturatingAdd(total, event.durationMs());
    return total;
}

std::optional<Date> HoravoTask::latestEventFrom() const {
    std::optional<Date> latest;
    // Scans the whole list, since nothing here relies on entries being ordered by start.
    for (const TimeEvent& event : events)
        if (!latest || event.from > *latest) latest = event.from;
    return latest;
}

std::string HoravoTask::accentHex() const {
    if (taskGroup) return taskGroup->accentHex();
    return std::string(Accent::taskAccentHex(id));
}

}  // namespace horavo
