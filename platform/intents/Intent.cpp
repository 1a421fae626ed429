/*
 * Keeps intents and entity types by name, and turns a host's texts into typed arguments before an
 * intent's perform runs. A run first looks up the descriptor, then collects the texts by name
 * while they are still untyped, then converts them in the descriptor's parameter order, and last
 * awaits the perform registered under the same type name. The first problem found ends the run
 * with an IntentError. The registry takes no lock and its lookups hand out pointers into its own
 * containers, so it must outlive every run and stay unchanged while one is suspended.
 */
#include "platform/intents/Intent.h"

#include <algorithm>
#include <charconv>

#include "platform/text/Unicode.h"

namespace horavo::intents {

void IntentRegistry::add(IntentDescriptor descriptor, Perform perform) {
    const auto same = std::find_if(intents_.begin(), intents_.end(), [&](const Entry& entry) {
        return entry.descriptor.typeName == descriptor.typeName;
    });
    // Replacing in place keeps the intent's position: adding A, B and then A again leaves the
    // order A, B, with the newer A.
    if (same != intents_.end()) {
        *same = Entry{std::move(descriptor), std::move(perform)};
    } else {
        // Growing the vector may move its entries, which leaves pointers from earlier descriptor()
        // and perform() calls dangling.
        intents_.push_back(Entry{std::move(descriptor), std::move(perform)});
    }
}

void IntentRegistry::addEntityType(std::string name, EntityType type) {
    entityTypes_.insert_or_assign(std::move(name), std::move(type));
}

std::vector<IntentDescriptor> IntentRegistry::descriptors() const {
    std::vector<IntentDescriptor> out;
    out.reserve(intents_.size());
    for (const auto& entry : intents_) out.push_back(entry.descriptor);
    return out;
}

const IntentDescriptor* IntentRegistry::descriptor(std::string_view typeName) const {
    // add() keeps type names unique, so the first match is the only one.
    for (const auto& entry : intents_) {
        if (entry.descriptor.typeName == typeName) return &entry.descriptor;
    }
    return nullptr;
}

const Perform* IntentRegistry::perform(std::string_view typeName) const {
    for (const auto& entry : intents_) {
        if (entry.descriptor.typeName == typeName) return &entry.perform;
    }
    return nullptr;
}

const EntityType* IntentRegistry::entityType(std::string_view name) const {
    const auto found = entityTypes_.find(name);
    return found == entityTypes_.end() ? nullptr : &found->second;
}

namespace {

std::optional<std::int64_t> decimal(std::string_view text) {
    // Only an optional minus and digits: no plus, blanks, hex or fractions.
    const std::size_t digitsFrom = !text.empty() && text.front() == '-' ? 1 : 0;
    // std::all_of is true for an empty range, so "" and "-" have to be turned away before the
    // digit test.
    if (text.size() == digitsFrom) return std::nullopt;
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsFrom), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Overflow is reported here as an error: "9223372036854775808" is one past the largest value
    // and gives none, while "-9223372036854775808" still fits. Leading zeros pass, so "007" gives
    // 7.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The registry and the characters behind `typeName` are only referred to, so the caller keeps both
// alive until the awaited result is there.
boost::asio::awaitable<IntentArguments> checkArguments(const IntentRegistry& registry, std::string_view typeName,
                                                       std::vector<std::string> arguments) {
    const IntentDescriptor* descriptor = registry.descriptor(typeName);
    if (descriptor == nullptr) throw IntentError("No intent named " + std::string(typeName) + ".");

    std::map<std::string, std::string, std::less<>> given;
    for (const std::string& argument : arguments) {
        // Only the first equals sign splits, so "note=a=b" gives the value "a=b" and "note=" an
        // empty value.
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) throw IntentError("An argument is name=value, not " + argument + ".");
        std::string name = argument.substr(0, equals);
        const bool known = std::any_of(descriptor->parameters.begin(), descriptor->parameters.end(),
                                       [&](const IntentParameter& parameter) { return parameter.name == name; });
        if (!known) throw IntentError(descriptor->typeName + " has no parameter " + name + ".");
        // emplace leaves an existing entry alone and reports false, which is how a repeated name
        // shows.
        if (!given.emplace(name, argument.substr(equals + 1)).second) {
            throw IntentError("The parameter " + name + " is given twice.");
        }
    }

    IntentArguments checked;
    // Walking the descriptor rather than the given texts is what finds missing parameters. No
    // given text is skipped, since each name was matched to a parameter above.
    for (const IntentParameter& parameter : descriptor->parameters) {
        const auto found = given.find(parameter.name);
        if (found == given.end()) throw IntentError("The parameter " + parameter.name + " is missing.");
        const std::string& text = found->second;
        // Every value is text first: bytes that are not UTF-8 reach no intent.
        if (!horavo::text::isValidUtf8(text)) throw IntentError("The value of " + parameter.name + " is not valid UTF-8.");
        switch (parameter.kind) {
            case ParameterKind::text:
                checked.set(parameter.name, text);
                break;
            case ParameterKind::integer: {
                const auto value = decimal(text);
                if (!value) throw IntentError(parameter.name + " must be a whole number, not " + text + ".");
                checked.set(parameter.name, *value);
                break;
            }
            case ParameterKind::boolean:
                if (text != "true" && text != "false") {
                    throw IntentError(parameter.name + " must be true or false, not " + text + ".");
                }
                checked.set(parameter.name, text == "true");
                break;
            case ParameterKind::entity: {
                const EntityType* type = registry.entityType(parameter.entityType);
                // A type registered without a query is refused like an unknown one, before the
                // query is dereferenced.
                if (type == nullptr || !type->query) {
                    throw IntentError("No entity type named " + parameter.entityType + ".");
                }
                // The query gets its own copy of the id, because `text` is still needed for the
                // comparison after the await.
                std::vector<std::string> ids{text};
                const std::vector<EntityRef> found = co_await type->query->entities(std::move(ids));
                // The query's list may be empty or hold other entities, so only an exact id match
                // counts, and its title is stored along with it.
                const auto match = std::find_if(found.begin(), found.end(),
                                                [&](const EntityRef& entity) { return entity.id == text; });
                if (match == found.end()) {
                    throw IntentError("No " + type->displayName + " with the id " + text + ".");
                }
                checked.set(parameter.name, *match);
                break;
            }
        }
    }
    co_return checked;
}

// `typeName` is taken by value so that it lives in the coroutine's frame, where the view passed to
// checkArguments stays valid across suspensions.
boost::asio::awaitable<IntentResult> runIntent(const IntentRegistry& registry, std::string typeName,
                                               std::vector<std::string> arguments) {
    const IntentArguments checked = co_await checkArguments(registry, typeName, std::move(arguments));
    // Not null here: checkArguments has already thrown for an unknown name, and a descriptor and
    // its perform share one entry.
    const Perform* perform = registry.perform(typeName);
    co_return co_await (*perform)(checked);
}

}  // namespace horavo::intents
