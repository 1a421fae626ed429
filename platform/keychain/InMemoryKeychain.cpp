/*
 * Keeps the items in a map and logs each keychain operation before the switches decide its
 * outcome, so refused calls and misses are logged too. One mutex covers items, log and switches,
 * which makes a call's record and its effect a single step for other threads. Setting a switch or
 * inspecting the state leaves no record.
 */
#include "platform/keychain/InMemoryKeychain.h"

namespace horavo {

namespace {
// An empty group and no group count as the same when adds are made to fail.
std::optional<std::string> normalGroup(const std::optional<std::string>& group) {
    if (group && group->empty()) return std::nullopt;
    return group;
}
}  // namespace

InMemoryKeychain::Key InMemoryKeychain::keyOf(const KeychainQuery& query) {
    return {query.service, query.account, keychainGroupAttribute(query)};
}

std::optional<std::vector<std::uint8_t>> InMemoryKeychain::copyData(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    calls_.push_back({Operation::copyData, query});
    if (locked_) return std::nullopt;
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

bool InMemoryKeychain::add(const KeychainQuery& query, std::span<const std::uint8_t> data) {
    std::lock_guard guard(lock_);
    calls_.push_back({Operation::add, query});
    if (locked_ || failAllAdds_) return false;
    // The outer optional says whether the switch is on, the inner one which group it hits; an
    // inner none matches queries without a group.
    if (failGroup_ && *failGroup_ == normalGroup(query.accessGroup)) return false;
    // An existing item is overwritten and the add still succeeds.
    items_[keyOf(query)] = std::vector<std::uint8_t>(data.begin(), data.end());
    return true;
}

void InMemoryKeychain::remove(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    calls_.push_back({Operation::remove, query});
    if (locked_) return;
    items_.erase(keyOf(query));
}

bool InMemoryKeychain::isLocked(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    calls_.push_back({Operation::isLocked, query});
    // False for an absent item even when locked, which separates the two cases copyData answers
    // alike with none.
    return locked_ && items_.contains(keyOf(query));
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void InMemoryKeychain::clearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

void InMemoryKeychain::setFailAllAdds(bool fail) {
    std::lock_guard guard(lock_);
    failAllAdds_ = fail;
}

void InMemoryKeychain::setFailAddsForGroup(std::optional<std::string> group) {
    std::lock_guard guard(lock_);
    // Passing none still turns the switch on, for ungrouped items; only stopFailingGroupAdds turns
    // it off.
    failGroup_ = normalGroup(group);
}

void InMemoryKeychain::stopFailingGroupAdds() {
    std::lock_guard guard(lock_);
    failGroup_.reset();
}

void InMemoryKeychain::setLocked(bool locked) {
    std::lock_guard guard(lock_);
    locked_ = locked;
}

std::optional<std::vector<std::uint8_t>> InMemoryKeychain::peek(const KeychainQuery& query) const {
    std::lock_guard guard(lock_);
    // The lock switch is not consulted, so items can be inspected while the keychain counts as
    // locked.
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::size_t InMemoryKeychain::itemCount() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

}  // namespace horavo
