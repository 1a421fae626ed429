#pragma once
// A defaults suite that hands everything on to another one, for tests that
// stand for a process of their own over a shared suite: a subclass overrides
// what that process does differently (an update that fails, say).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo::test {

class ForwardingDefaultsSuite : public DefaultsSuite {
public:
    explicit ForwardingDefaultsSuite(std::shared_ptr<DefaultsSuite> inner) : inner_(std::move(inner)) {}

protected:
    DefaultsRead read(std::string_view key) const override { return inner_->lookup(key); }
    bool write(std::string_view key, const DefaultsValue& value) override { return inner_->set(key, value); }
    bool erase(std::string_view key) override { return inner_->remove(key); }
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        return inner_->update(key, change, problem);
    }
    std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem) override {
        return inner_->tryLock(name, problem);
    }
    std::unique_ptr<DefaultsLock> waitForLock(std::string_view name, LockMode mode, std::chrono::milliseconds wait,
                                              std::string* problem) override {
        return inner_->waitLock(name, mode, wait, problem);
    }

    DefaultsSuite& inner() const { return *inner_; }

private:
    std::shared_ptr<DefaultsSuite> inner_;
};

}  // namespace horavo::test
