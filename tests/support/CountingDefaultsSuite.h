#pragma once
// An in-memory defaults suite that counts the reads and records the keys
// written, for tests that must show what a piece of code touches.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/defaults/InMemoryDefaultsSuite.h"

namespace horavo::test {

class CountingDefaultsSuite final : public DefaultsSuite {
public:
    std::size_t reads() const { return reads_.load(); }
    std::vector<std::string> writes() const {
        std::lock_guard guard(lock_);
        return writes_;
    }

protected:
    DefaultsRead read(std::string_view key) const override {
        ++reads_;
        return inner_.lookup(key);
    }
    bool write(std::string_view key, const DefaultsValue& value) override {
        record(key);
        return inner_.set(key, value);
    }
    bool erase(std::string_view key) override {
        record(key);
        return inner_.remove(key);
    }

private:
    void record(std::string_view key) {
        std::lock_guard guard(lock_);
        writes_.emplace_back(key);
    }
    mutable std::atomic<std::size_t> reads_{0};
    mutable std::mutex lock_;
    std::vector<std::string> writes_;
    InMemoryDefaultsSuite inner_;
};

}  // namespace horavo::test
