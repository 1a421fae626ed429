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

bool InMemoryDefaultsSuite::erase(std::string_view key) {
    std::lock_guard guard(lock_);
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return true;
}

}  // namespace horavo
