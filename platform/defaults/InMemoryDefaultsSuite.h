#pragma once
// A defaults suite held in memory, for tests: the same behaviour as the
// file-backed one, visible only to this object. Its threads wait for each
// other as long as the file-backed suite's do, and a change that uses its
// own suite is refused.

#include <map>

#include "platform/defaults/DefaultsSuite.h"
#include "platform/defaults/SuiteMutex.h"

namespace horavo {

class InMemoryDefaultsSuite final : public DefaultsSuite {
protected:
    // Fails only when the suite's lock is not had (busy, or used from inside a change).
    DefaultsRead read(std::string_view key) const override;
    bool write(std::string_view key, const DefaultsValue& value) override;
    bool erase(std::string_view key) override;
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override;

private:
    mutable SuiteMutex lock_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace horavo
