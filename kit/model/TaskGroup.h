/*
 * Carries a group's identity and its optional colour, both in a short form and in a full form that
 * also lists member task ids. Both forms derive their accent on request from `id` and `color`, so
 * no resolved colour is stored that could go stale.
 */
#pragma once
// A named group of tasks, and the short reference to a group that the server
// embeds in tasks and billing rows.

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/model/Accent.h"
#include "kit/model/Codec.h"
#include "kit/model/Time.h"

namespace horavo {

struct TaskGroupRef {
    std::string id;
    std::string name;
    std::optional<std::string> color = std::nullopt;

    // The stored colour when valid, else the preset of the id.
    std::string accentHex() const { return Accent::resolveGroupAccent(id, color); }

    friend bool operator==(const TaskGroupRef&, const TaskGroupRef&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &TaskGroupRef::id),
        field("name", &TaskGroupRef::name),
        optional("color", &TaskGroupRef::color),
    };
};

struct TaskGroup {
    std::string id;
    std::string name;
    std::optional<std::string> color = std::nullopt;  // honoured only when valid
    std::optional<std::string> userId = std::nullopt;
    std::optional<Date> createdAt = std::nullopt;
    std::optional<Date> updatedAt = std::nullopt;
    std::vector<std::string> taskIds;

    TaskGroup() = default;
    // Leaves `userId`, `createdAt` and `updatedAt` empty. Declaring this constructor suppresses
    // the implicit default one, hence the explicit default above.
    TaskGroup(std::string id, std::string name, std::optional<std::string> color, std::vector<std::string> taskIds)
        : id(std::move(id)), name(std::move(name)), color(std::move(color)), taskIds(std::move(taskIds)) {}

    std::string accentHex() const { return Accent::resolveGroupAccent(id, color); }

    friend bool operator==(const TaskGroup&, const TaskGroup&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &TaskGroup::id),
        field("name", &TaskGroup::name),
        optional("color", &TaskGroup::color),
        optional("userId", &TaskGroup::userId),
        optional("createdAt", &TaskGroup::createdAt),
        optional("updatedAt", &TaskGroup::updatedAt),
        field("taskIds", &TaskGroup::taskIds),
    };
};

}  // namespace horavo

// Unordered containers pair this hash with `operator==` by default, and that compares every
// member: two references with the same id but different names are distinct keys.
template <>
struct std::hash<horavo::TaskGroupRef> : horavo::Hasher {};
template <>
struct std::hash<horavo::TaskGroup> : horavo::Hasher {};
