/*
 * Keeps the personal and the team snapshot as JSON data, each under its own key, in a defaults
 * suite. Both stores are thin fronts for the same templates: loadPlain decodes what the suite
 * holds, savePlain encodes and replaces it, and updatePlain runs a read, a change and a write
 * inside one call of the suite. Exceptions from the coders end in these helpers as none, so bad
 * data turns into the store's fallback value.
 */
#include "kit/widgetdata/SnapshotStore.h"

#include <optional>
#include <string_view>
#include <variant>

#include "kit/model/Codec.h"
#include "kit/widgetdata/AppGroup.h"

namespace horavo {
namespace {

template <class T>
std::optional<T> decodePlain(const DefaultsData& data) {
    try {
        return JSONDecoder{}.decode<T>(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (...) {
        return std::nullopt;
    }
}

template <class T>
std::optional<std::string> encodePlain(const T& value) {
    try {
        return JSONEncoder{}.encode(value);
    } catch (...) {
        return std::nullopt;
    }
}

template <class T>
std::optional<T> loadPlain(const DefaultsSuite* defaults, const std::string& key, std::string* unreadable) {
    if (!defaults) return std::nullopt;
    const DefaultsRead stored = defaults->lookup(key);
    if (stored.failed() && unreadable) *unreadable = stored.failure;
    const auto* data = stored.value ? std::get_if<DefaultsData>(&*stored.value) : nullptr;
    if (!data) return std::nullopt;
    return decodePlain<T>(*data);
}

template <class T>
bool savePlain(DefaultsSuite* defaults, const std::string& key, const T& value) {
    if (!defaults) return false;
    const auto json = encodePlain(value);
    return json && defaults->setData(key, std::string_view(*json));
}

// `empty` stands for a missing or unusable value, as load() has it.
template <class T>
bool updatePlain(DefaultsSuite* defaults, const std::string& key, const T& empty,
                 const std::function<std::optional<T>(const T&)>& change) {
    if (!defaults) return false;
    // The lambda does the decoding and encoding so that both fall between the suite's own read and
    // write; a load followed by a save could overwrite what another process stored in between.
    return defaults->update(key, [&](std::optional<DefaultsValue> stored) -> std::optional<DefaultsValue> {
        std::optional<T> current;
        if (stored) {
            if (const auto* data = std::get_if<DefaultsData>(&*stored)) current = decodePlain<T>(*data);
        }
        // Text, a number or data that does not decode reaches `change` as `empty`, just as if
        // nothing were stored, so a value it returns replaces the unusable one.
        const auto next = change(current.value_or(empty));
        if (!next) return std::nullopt;
        const auto json = encodePlain(*next);
        // A value that cannot be encoded ends as a refusal by `change` does: nothing new is handed
        // to the suite.
        if (!json) return std::nullopt;
        return DefaultsValue(DefaultsData(json->begin(), json->end()));
    });
}

}  // namespace

SnapshotStore& SnapshotStore::shared() {
    static SnapshotStore store(AppGroup::defaults());
    return store;
}

WidgetSnapshot SnapshotStore::load(std::string* unreadable) const {
    return loadPlain<WidgetSnapshot>(defaults_.get(), key_, unreadable).value_or(WidgetSnapshot::signedOut());
}

bool SnapshotStore::save(const WidgetSnapshot& snapshot) { return savePlain(defaults_.get(), key_, snapshot); }

bool SnapshotStore::update(const Change& change) {
    return updatePlain<WidgetSnapshot>(defaults_.get(), key_, WidgetSnapshot::signedOut(), change);
}

TeamSnapshotStore& TeamSnapshotStore::shared() {
    static TeamSnapshotStore store(AppGroup::defaults());
    return store;
}

TeamSnapshot TeamSnapshotStore::load(std::string* unreadable) const {
    return loadPlain<TeamSnapshot>(defaults_.get(), key_, unreadable).value_or(TeamSnapshot::empty());
}

bool TeamSnapshotStore::save(const TeamSnapshot& snapshot) { return savePlain(defaults_.get(), key_, snapshot); }

bool TeamSnapshotStore::update(const Change& change) {
    return updatePlain<TeamSnapshot>(defaults_.get(), key_, TeamSnapshot::empty(), change);
}

// Without a suite there is nothing to remove, which counts as cleared, while save and update
// report false there.
bool TeamSnapshotStore::clear() { return !defaults_ || defaults_->removeIfStored(key_); }

}  // namespace horavo
