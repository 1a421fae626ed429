#pragma once
// The appearance the host application chose for the widgets: follow the
// system, or force light or dark.

#include <array>
#include <optional>
#include <string_view>

#include "platform/defaults/DefaultsSuite.h"
#include "platform/ui/Color.h"

namespace horavo {

class AppearanceChoice {
public:
    enum Value { system, light, dark };

    constexpr AppearanceChoice(Value value) : value_(value) {}  // NOLINT: a choice is its case

    // The shared defaults key the host application writes.
    static constexpr std::string_view widgetsKey = "horavo.appearance.widgets";

    static constexpr std::array<Value, 3> allCases() { return {system, light, dark}; }
    // Exact, case-sensitive match of a raw value.
    static std::optional<AppearanceChoice> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    // None follows the system.
    std::optional<ui::ColorScheme> colorScheme() const;

    // The choice stored for the widgets in `defaults`; no value, a value of
    // another kind or any other text gives system. Read afresh on every call.
    static AppearanceChoice widgets(const DefaultsSuite& defaults);

    Value value() const { return value_; }
    bool operator==(const AppearanceChoice&) const = default;

private:
    Value value_;
};

}  // namespace horavo
