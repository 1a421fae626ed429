#pragma once
// The task an intent acts on, as the system lists and searches it: filled
// from the server's task list in display order, or from the widget snapshot's
// task rows when the server cannot be asked.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "platform/intents/Intent.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo {

struct TaskEntity {
    std::string id;
    std::string name;

    // The entity type's name in an intent registry, and how it is shown.
    static constexpr std::string_view typeName = "TaskEntity";
    static constexpr std::string_view typeDisplayName = "Task";

    // Shown with its name as title, no subtitle and no image.
    intents::EntityRef ref() const { return intents::EntityRef{id, name}; }
    static TaskEntity from(const intents::EntityRef& ref) { return TaskEntity{ref.id, ref.title}; }

    friend bool operator==(const TaskEntity&, const TaskEntity&) = default;
};

// Every request falls back to the snapshot's task rows; it fails only when
// those cannot be read either (the store's reason).
class TaskEntityQuery final : public intents::EntityQuery {
public:
    explicit TaskEntityQuery(WidgetEnvironment env) : env_(std::move(env)) {}

    // For each id in the order given, the first task with that id; ids
    // without a task are skipped.
    boost::asio::awaitable<std::vector<intents::EntityRef>> entities(std::vector<std::string> ids) override;
    // The tasks whose name contains the text, case ignored in the current locale.
    boost::asio::awaitable<std::vector<intents::EntityRef>> entitiesMatching(std::string text) override;
    // Every task; they are also the task parameter's options.
    boost::asio::awaitable<std::vector<intents::EntityRef>> suggestedEntities() override;

private:
    // With a usable session, the server's visible tasks in display order
    // (the stored running task first); otherwise, or when the fetch fails,
    // the snapshot's task rows in their order.
    boost::asio::awaitable<std::vector<TaskEntity>> allTasks() const;

    WidgetEnvironment env_;
};

intents::EntityType taskEntityType(WidgetEnvironment env);

}  // namespace horavo
