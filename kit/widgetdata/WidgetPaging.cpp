#include "kit/widgetdata/WidgetPaging.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "kit/model/Saturating.h"
#include "kit/widgetdata/AppGroup.h"

namespace horavo {
namespace WidgetPaging {

int64_t pages(int64_t total, int64_t perPage) {
    if (total <= 0 || perPage <= 0) return 1;
    // Not (total + perPage - 1) / perPage, which overflows near the limit.
    return total / perPage + (total % perPage != 0 ? 1 : 0);
}

int64_t page(int64_t raw, int64_t pages) {
    const int64_t p = std::max<int64_t>(pages, 1);
    const int64_t rem = raw % p;
    return rem < 0 ? rem + p : rem;
}

IndexRange range(int64_t page, int64_t perPage, int64_t total) {
    const int64_t limit = std::max<int64_t>(total, 0);
    const int64_t lower = std::clamp<int64_t>(saturatingMul(page, perPage), 0, limit);
    const int64_t upper = std::clamp<int64_t>(saturatingAdd(lower, perPage), lower, limit);
    return {lower, upper};
}

}  // namespace WidgetPaging

WidgetPageStore& WidgetPageStore::shared() {
    static WidgetPageStore store(AppGroup::defaults());
    return store;
}

int64_t WidgetPageStore::raw() const {
    if (!defaults_) return 0;
    return defaults_->integer(key_).value_or(0);
}

int64_t WidgetPageStore::direction() const {
    if (!defaults_) return 1;
    return defaults_->integer(dirKey_) == -1 ? -1 : 1;
}

namespace {

// The stored page number as raw() has it; none when it could not be read.
std::optional<int64_t> storedPage(const DefaultsSuite& defaults, const std::string& key) {
    const DefaultsRead stored = defaults.lookup(key);
    if (stored.failed()) return std::nullopt;
    const auto* number = stored.value ? std::get_if<std::int64_t>(&*stored.value) : nullptr;
    return number ? *number : 0;
}

}  // namespace

// One step on the stored number, so that two moves at once make two steps;
// a page number that could not be read is not written over with the delta
// alone (update makes no change from a failed read).
void WidgetPageStore::move(int64_t delta) {
    if (!defaults_) return;
    const bool moved = defaults_->update(key_, [delta](const std::optional<DefaultsValue>& stored) {
        const auto* number = stored ? std::get_if<std::int64_t>(&*stored) : nullptr;
        return std::optional<DefaultsValue>(saturatingAdd(number ? *number : 0, delta));
    });
    if (moved) defaults_->setInteger(dirKey_, delta < 0 ? -1 : 1);
}

void WidgetPageStore::reset() {
    if (!defaults_) return;
    if (storedPage(*defaults_, key_) != 0) defaults_->setInteger(key_, 0);
}

bool WidgetPageStore::clear() {
    if (!defaults_) return true;
    bool removed = true;
    for (const std::string* key : {&key_, &dirKey_}) {
        if (!defaults_->removeIfStored(*key)) removed = false;
    }
    return removed;
}

}  // namespace horavo
