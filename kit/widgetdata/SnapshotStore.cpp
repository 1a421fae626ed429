#include "kit/widgetdata/SnapshotStore.h"

#include <optional>
#include <string_view>

#include "kit/model/Codec.h"
#include "kit/widgetdata/AppGroup.h"

namespace horavo {
namespace {

template <class T>
std::optional<T> loadPlain(const DefaultsSuite* defaults, const std::string& key) {
    if (!defaults) return std::nullopt;
    const auto data = defaults->data(key);
    if (!data) return std::nullopt;
    try {
        return JSONDecoder{}.decode<T>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (...) {
        return std::nullopt;
    }
}

template <class T>
void savePlain(DefaultsSuite* defaults, const std::string& key, const T& value) {
    if (!defaults) return;
    std::string json;
    try {
        json = JSONEncoder{}.encode(value);
    } catch (...) {
        return;
    }
    defaults->setData(key, std::string_view(json));
}

}  // namespace

SnapshotStore& SnapshotStore::shared() {
    static SnapshotStore store(AppGroup::defaults());
    return store;
}

WidgetSnapshot SnapshotStore::load() const {
    return loadPlain<WidgetSnapshot>(defaults_.get(), key_).value_or(WidgetSnapshot::signedOut());
}

void SnapshotStore::save(const WidgetSnapshot& snapshot) { savePlain(defaults_.get(), key_, snapshot); }

TeamSnapshotStore& TeamSnapshotStore::shared() {
    static TeamSnapshotStore store(AppGroup::defaults());
    return store;
}

TeamSnapshot TeamSnapshotStore::load() const {
    return loadPlain<TeamSnapshot>(defaults_.get(), key_).value_or(TeamSnapshot::empty());
}

void TeamSnapshotStore::save(const TeamSnapshot& snapshot) { savePlain(defaults_.get(), key_, snapshot); }

void TeamSnapshotStore::clear() {
    if (defaults_) defaults_->remove(key_);
}

}  // namespace horavo
