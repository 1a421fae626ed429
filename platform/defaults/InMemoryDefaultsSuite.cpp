#include "platform/defaults/InMemoryDefaultsSuite.h"

namespace horavo {

std::optional<DefaultsValue> InMemoryDefaultsSuite::read(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool InMemoryDefaultsSuite::write(std::string_view key, const DefaultsValue& value) {
    std::lock_guard guard(lock_);
    values_.insert_or_assign(std::string(key), value);
    return true;
}

bool InMemoryDefaultsSuite::readModifyWrite(std::string_view key, const Change& change) {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    auto next = change(it == values_.end() ? std::nullopt : std::optional<DefaultsValue>(it->second));
    if (!next) return true;
    if (const double* number = std::get_if<double>(&*next); number && *number != *number) return false;
    values_.insert_or_assign(std::string(key), std::move(*next));
    return true;
}

bool InMemoryDefaultsSuite::erase(std::string_view key) {
    std::lock_guard guard(lock_);
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return true;
}

}  // namespace horavo
