/*
 * Keeps the values in a map that each method touches only while it holds the suite's lock. When
 * the lock is not had, the call fails, which read() keeps apart from a missing key by giving a
 * reason.
 */
#include "platform/defaults/InMemoryDefaultsSuite.h"

#include <cmath>

namespace horavo {

DefaultsRead InMemoryDefaultsSuite::read(std::string_view key) const {
    const auto hold = lock_.enter();
    if (!hold) return {std::nullopt, hold.problem()};
    auto it = values_.find(key);
    if (it == values_.end()) return {};
    return {it->second, {}};
}

bool InMemoryDefaultsSuite::write(std::string_view key, const DefaultsValue& value) {
    const auto hold = lock_.enter();
    if (!hold) return false;
    values_.insert_or_assign(std::string(key), value);
    return true;
}

bool InMemoryDefaultsSuite::readModifyWrite(std::string_view key, const Change& change, std::string* problem) {
    const auto hold = lock_.enter();
    if (!hold) {
        *problem = hold.problem();
        return false;
    }
    auto it = values_.find(key);
    auto next = change(it == values_.end() ? std::nullopt : std::optional<DefaultsValue>(it->second));
    // No next value means the key stays as it is, not that it is erased, and counts as success.
    if (!next) return true;
    // Checked before the map changes, so a NaN result leaves a stored 1.5 in place.
    if (const double* number = std::get_if<double>(&*next); number && std::isnan(*number)) {
        *problem = DEFAULTS_NAN_PROBLEM;
        return false;
    }
    values_.insert_or_assign(std::string(key), std::move(*next));
    return true;
}

bool InMemoryDefaultsSuite::erase(std::string_view key) {
    const auto hold = lock_.enter();
    if (!hold) return false;
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return true;
}

}  // namespace horavo
