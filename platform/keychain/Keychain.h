#pragma once
// Generic-password items keyed by service, account and access group. The
// keychain never prompts: a locked or unreachable item reads as none, and
// isLocked tells a locked item from a missing one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace horavo {

// One generic-password item. No group is the ungrouped item; an empty group
// counts as none.
struct KeychainQuery {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;

    friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
};

// The group an item is stored under: "" for the ungrouped one.
inline std::string keychainGroupAttribute(const KeychainQuery& query) {
    return query.accessGroup.value_or(std::string{});
}

// Safe to use from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's secret; none for a missing, locked or unreachable item.
    virtual std::optional<std::vector<std::uint8_t>> copyData(const KeychainQuery& query) = 0;
    // Replaces the item of exactly that service, account and group; false on
    // any failure.
    virtual bool add(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;
    // Deletes the item of exactly that service, account and group, if it can.
    virtual void remove(const KeychainQuery& query) = 0;
    // Whether that item is there but locked, so that its secret cannot be read
    // without unlocking it; false for a missing or unreachable item.
    virtual bool isLocked(const KeychainQuery& query) = 0;
};

// The process-wide Secret Service keychain (the session bus's default
// collection). Never null.
Keychain& secretServiceKeychain();

}  // namespace horavo
