#pragma once
// A task as the server sends it, with its time entries and its group in short form.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/SharedList.h"
#include "kit/model/TaskGroup.h"
#include "kit/model/Time.h"
#include "kit/model/TimeEvent.h"

namespace horavo {

struct HoravoTask {
    std::string id;
    std::string name;
    bool hidden = false;
    std::optional<Date> createdAt = std::nullopt;
    std::optional<Date> updatedAt = std::nullopt;
    std::optional<std::string> userId = std::nullopt;
    // As sent; only taskGroup takes part in the colour.
    std::optional<std::string> taskGroupId = std::nullopt;
    // In the server's order. Copies of a task share its entries until one of
    // them changes its list, so handing tasks around never copies entries.
    SharedList<TimeEvent> events{};
    std::optional<TaskGroupRef> taskGroup = std::nullopt;

    // Sum of the entries' durations; saturates instead of overflowing.
    int64_t totalMs() const;
    // The greatest start among the entries; none without entries.
    std::optional<Date> latestEventFrom() const;
    // The embedded group's colour when there is a group, else the preset of the task's id.
    std::string accentHex() const;

    friend bool operator==(const HoravoTask&, const HoravoTask&) = default;

    // "hidden" and "events" read missing or null as false and the empty list.
    static constexpr auto fields = std::tuple{
        field("id", &HoravoTask::id),
        field("name", &HoravoTask::name),
        defaulted("hidden", &HoravoTask::hidden),
        optional("createdAt", &HoravoTask::createdAt),
        optional("updatedAt", &HoravoTask::updatedAt),
        optional("userId", &HoravoTask::userId),
        optional("taskGroupId", &HoravoTask::taskGroupId),
        defaulted("events", &HoravoTask::events),
        optional("taskGroup", &HoravoTask::taskGroup),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::HoravoTask> : horavo::Hasher {};
