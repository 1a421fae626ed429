#pragma once
// A defaults suite held in memory, for tests: the same behaviour as the
// file-backed one, visible only to this object.

#include <map>
#include <mutex>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

class InMemoryDefaultsSuite final : public DefaultsSuite {
protected:
    std::optional<DefaultsValue> read(std::string_view key) const override;
    bool write(std::string_view key, const DefaultsValue& value) override;
    bool erase(std::string_view key) override;
    bool readModifyWrite(std::string_view key, const Change& change) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace horavo
