#pragma once
// A suite as a process sees the shared suite while it cannot be opened (an
// I/O error, a busy file): while `failing` holds, every read fails with the
// reason, and every write, update and lock fails. Off, everything goes on to
// the suite it wraps.

#include <atomic>

#include "tests/support/ForwardingDefaultsSuite.h"

namespace horavo::test {

inline constexpr const char* UNREADABLE_REASON = "disk I/O error";

class UnreadableSuite final : public ForwardingDefaultsSuite {
public:
    using ForwardingDefaultsSuite::ForwardingDefaultsSuite;
    std::atomic<bool> failing{true};

protected:
    DefaultsRead read(std::string_view key) const override {
        if (failing) return DefaultsRead{std::nullopt, UNREADABLE_REASON};
        return ForwardingDefaultsSuite::read(key);
    }
    bool write(std::string_view key, const DefaultsValue& value) override {
        return !failing && ForwardingDefaultsSuite::write(key, value);
    }
    bool erase(std::string_view key) override { return !failing && ForwardingDefaultsSuite::erase(key); }
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        if (!failing) return ForwardingDefaultsSuite::readModifyWrite(key, change, problem);
        *problem = UNREADABLE_REASON;
        return false;
    }
    std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem) override {
        if (!failing) return ForwardingDefaultsSuite::takeLock(name, problem);
        *problem = UNREADABLE_REASON;
        return nullptr;
    }
    std::unique_ptr<DefaultsLock> waitForLock(std::string_view name, LockMode mode, std::chrono::milliseconds wait,
                                              std::string* problem) override {
        if (!failing) return ForwardingDefaultsSuite::waitForLock(name, mode, wait, problem);
        *problem = UNREADABLE_REASON;
        return nullptr;
    }
};

}  // namespace horavo::test
