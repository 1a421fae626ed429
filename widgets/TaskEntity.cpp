/*
 * Lists, looks up and searches the user's tasks for the system. The three public requests each
 * await allTasks, which picks one source, the server or the stored snapshot, and they filter or
 * convert its rows afterwards. No list is kept between requests, so each one may ask the server
 * again.
 */
#include "widgets/TaskEntity.h"

#include <algorithm>

#include "kit/stats/Analytics.h"
#include "kit/sync/APIClient.h"
#include "platform/text/TextSearch.h"
#include "widgets/ServerURL.h"

namespace horavo {

using boost::asio::awaitable;
using intents::EntityRef;

namespace {

std::vector<EntityRef> refs(const std::vector<TaskEntity>& tasks) {
    std::vector<EntityRef> out;
    out.reserve(tasks.size());
    for (const TaskEntity& task : tasks) out.push_back(task.ref());
    return out;
}

}  // namespace

awaitable<std::vector<TaskEntity>> TaskEntityQuery::allTasks() const {
    std::string unreadable;
    // Loaded even when the server will answer, because its running task sets the order of the
    // fetched rows. A failed read is only noted here: it matters once the server has given no
    // list.
    const WidgetSnapshot snapshot = env_.snapshots().load(&unreadable);
    const auto session = env_.session();
    const auto url = session ? sessionServerURL(session->server) : std::nullopt;
    if (url) {
        std::optional<std::vector<HoravoTask>> fetched;
        try {
            APIClient client(*url, session->token);
            fetched = co_await client.tasks(false);
        } catch (...) {
            // The snapshot's rows below.
        }
        // An empty list from the server is still an answer and is returned as such; a failed fetch
        // leaves this unset.
        if (fetched) {
            std::optional<std::string_view> runningId;
            if (snapshot.running) runningId = snapshot.running->taskId;
            std::vector<TaskEntity> out;
            for (const HoravoTask& task : Analytics::sortTasks(std::move(*fetched), runningId)) {
                out.push_back(TaskEntity{task.id, task.name});
            }
            co_return out;
        }
    }
    // No rows read is not "no tasks": an id asked for would be answered as
    // no task of the user's.
    if (!unreadable.empty()) throw intents::IntentError(storeUnreadableMessage(unreadable));
    std::vector<TaskEntity> out;
    out.reserve(snapshot.tasks.size());
    for (const auto& item : snapshot.tasks) out.push_back(TaskEntity{item.id, item.name});
    co_return out;
}

awaitable<std::vector<EntityRef>> TaskEntityQuery::entities(std::vector<std::string> ids) {
    const std::vector<TaskEntity> all = co_await allTasks();
    std::vector<EntityRef> out;
    for (const std::string& id : ids) {
        // Asked for "b", "x", "b" with tasks a and b, this yields b twice and nothing for "x".
        const auto found = std::find_if(all.begin(), all.end(), [&](const TaskEntity& task) { return sameId(task.id, id); });
        if (found != all.end()) out.push_back(found->ref());
    }
    co_return out;
}

// The text is taken by value because the search resumes after a suspension, when a caller's
// reference could be gone.
awaitable<std::vector<EntityRef>> TaskEntityQuery::entitiesMatching(std::string text) {
    const std::vector<TaskEntity> all = co_await allTasks();
    std::vector<TaskEntity> matching;
    std::copy_if(all.begin(), all.end(), std::back_inserter(matching), [&](const TaskEntity& task) {
        return text::localizedCaseInsensitiveContains(task.name, text);
    });
    co_return refs(matching);
}

awaitable<std::vector<EntityRef>> TaskEntityQuery::suggestedEntities() {
    co_return refs(co_await allTasks());
}

intents::EntityType taskEntityType(WidgetEnvironment env) {
    return intents::EntityType{std::string(TaskEntity::typeDisplayName),
                               std::make_shared<TaskEntityQuery>(std::move(env))};
}

}  // namespace horavo
