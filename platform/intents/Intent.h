#pragma once
// Intents offered to the system: what each one is called, which parameters it
// takes and what its perform answers, and a registry a host runs them from.
// A host hands arguments in as "name=value" texts; `runIntent` checks every one
// against the intent's descriptor before perform runs, so perform only ever
// sees complete, well-typed arguments.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace horavo::intents {

// One entity as a query answers it: its identifier and the title shown for it.
struct EntityRef {
    std::string id;
    std::string title;
    friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

// Finds entities of one type. Every request is asynchronous and answers a list
// in the query's own order.
class EntityQuery {
public:
    virtual ~EntityQuery() = default;
    virtual boost::asio::awaitable<std::vector<EntityRef>> entities(std::vector<std::string> ids) = 0;
    virtual boost::asio::awaitable<std::vector<EntityRef>> entitiesMatching(std::string text) = 0;
    virtual boost::asio::awaitable<std::vector<EntityRef>> suggestedEntities() = 0;
};

struct EntityType {
    std::string displayName;
    std::shared_ptr<EntityQuery> query;
};

enum class ParameterKind {
    entity,   // an entity of the type named by IntentParameter::entityType
    text,
    integer,  // a signed 64-bit integer, shown with a stepper, no range
    boolean,
};

struct IntentParameter {
    std::string name;
    std::string title;
    ParameterKind kind = ParameterKind::text;
    std::string entityType;  // only for ParameterKind::entity
    friend bool operator==(const IntentParameter&, const IntentParameter&) = default;
};

enum class ResultKind { empty, dialog, valueAndDialog };

struct IntentDescriptor {
    std::string typeName;
    std::string title;
    std::vector<IntentParameter> parameters;
    bool discoverable = true;
    // The summary shown for the intent, with "${name}" standing for a
    // parameter's value; none for the default summary.
    std::optional<std::string> parameterSummary;
    ResultKind resultKind = ResultKind::empty;
    // A set-value intent: its one Boolean parameter is the value it sets.
    bool setValue = false;
    // Intents never bring the host application to the front.
    static constexpr bool openAppWhenRun = false;
    friend bool operator==(const IntentDescriptor&, const IntentDescriptor&) = default;
};

struct IntentResult {
    std::optional<std::string> value;
    std::optional<std::string> dialog;
    friend bool operator==(const IntentResult&, const IntentResult&) = default;
};

// A failure shown to the user, as its localized message.
class IntentError : public std::runtime_error {
public:
    explicit IntentError(const std::string& message) : std::runtime_error(message) {}
    std::string localizedMessage() const { return what(); }
};

// The checked arguments of one run, by parameter name.
class IntentArguments {
public:
    using Value = std::variant<EntityRef, std::string, std::int64_t, bool>;

    void set(std::string name, Value value) { values_.insert_or_assign(std::move(name), std::move(value)); }

    // Each throws IntentError when the argument is missing or of another kind,
    // which a descriptor-checked run never gives.
    const EntityRef& entity(std::string_view name) const { return get<EntityRef>(name); }
    const std::string& text(std::string_view name) const { return get<std::string>(name); }
    std::int64_t integer(std::string_view name) const { return get<std::int64_t>(name); }
    bool boolean(std::string_view name) const { return get<bool>(name); }

private:
    template <typename T>
    const T& get(std::string_view name) const {
        const auto found = values_.find(name);
        if (found == values_.end() || !std::holds_alternative<T>(found->second)) {
            throw IntentError("Missing value for " + std::string(name) + ".");
        }
        return std::get<T>(found->second);
    }

    std::map<std::string, Value, std::less<>> values_;
};

using Perform = std::function<boost::asio::awaitable<IntentResult>(const IntentArguments&)>;

class IntentRegistry {
public:
    // A second intent or entity type of the same name replaces the first.
    void add(IntentDescriptor descriptor, Perform perform);
    void addEntityType(std::string name, EntityType type);

    // Descriptors in the order they were added.
    std::vector<IntentDescriptor> descriptors() const;
    const IntentDescriptor* descriptor(std::string_view typeName) const;
    const Perform* perform(std::string_view typeName) const;
    const EntityType* entityType(std::string_view name) const;

private:
    struct Entry {
        IntentDescriptor descriptor;
        Perform perform;
    };
    std::vector<Entry> intents_;
    std::map<std::string, EntityType, std::less<>> entityTypes_;
};

// Reads "name=value" texts against the descriptor of `typeName`: integers are
// decimal within 64 bits, Booleans "true" or "false", text is taken as given,
// and an entity is its id, found through its type's query. Every parameter
// must be given once; an unknown intent or parameter, a malformed text or an
// entity the query does not know throws IntentError before perform runs.
boost::asio::awaitable<IntentArguments> checkArguments(const IntentRegistry& registry, std::string_view typeName,
                                                       std::vector<std::string> arguments);

// Checks the arguments, then runs the intent's perform.
boost::asio::awaitable<IntentResult> runIntent(const IntentRegistry& registry, std::string typeName,
                                               std::vector<std::string> arguments);

}  // namespace horavo::intents
