#pragma once
// A keychain held in memory, for tests: the same matching as the Secret
// Service one, a record of every call, and switches for failing adds and a
// locked keychain.

#include <map>
#include <mutex>
#include <tuple>

#include "platform/keychain/Keychain.h"

namespace horavo {

class InMemoryKeychain final : public Keychain {
public:
    enum class Operation { copyData, add, remove, isLocked };
    struct Call {
        Operation operation;
        KeychainQuery query;
        friend bool operator==(const Call&, const Call&) = default;
    };

    std::optional<std::vector<std::uint8_t>> copyData(const KeychainQuery& query) override;
    bool add(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
    void remove(const KeychainQuery& query) override;
    bool isLocked(const KeychainQuery& query) override;

    // Every call so far, in order.
    std::vector<Call> calls() const;
    void clearCalls();

    // Makes every add fail.
    void setFailAllAdds(bool fail);
    // Makes adds fail for this group only (none: the ungrouped item).
    void setFailAddsForGroup(std::optional<std::string> group);
    void stopFailingGroupAdds();
    // A locked keychain reads nothing, adds nothing and removes nothing; its
    // items are still there, and isLocked says so of each.
    void setLocked(bool locked);

    // The stored item, looked at without recording a call.
    std::optional<std::vector<std::uint8_t>> peek(const KeychainQuery& query) const;
    std::size_t itemCount() const;

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    static Key keyOf(const KeychainQuery& query);

    mutable std::mutex lock_;
    std::map<Key, std::vector<std::uint8_t>> items_;
    std::vector<Call> calls_;
    bool failAllAdds_ = false;
    std::optional<std::optional<std::string>> failGroup_;
    bool locked_ = false;
};

}  // namespace horavo
