#pragma once
// Environment values: typed keys with defaults that any code may declare,
// read and write. A view sets a value for its subtree with
// `.environment(key, value)`; readers see the nearest setting above them,
// else the key's default.
//
// Declare a key as an inline constant; its address is its identity:
//   inline const ui::EnvironmentKey<bool> myFlag{false};

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WidgetFamily.h"

namespace horavo::ui {

template <class T>
struct EnvironmentKey {
    T defaultValue;
};

class EnvironmentValues {
public:
    template <class T>
    const T& operator[](const EnvironmentKey<T>& key) const {
        if (values_) {
            auto it = values_->find(&key);
            if (it != values_->end()) return *static_cast<const T*>(it->second.get());
        }
        return key.defaultValue;
    }

    template <class T>
    void set(const EnvironmentKey<T>& key, T value) {
        auto copy = values_ ? std::make_shared<Map>(*values_) : std::make_shared<Map>();
        (*copy)[&key] = std::make_shared<const T>(std::move(value));
        values_ = std::move(copy);
    }

    template <class T>
    EnvironmentValues with(const EnvironmentKey<T>& key, T value) const {
        EnvironmentValues out = *this;
        out.set(key, std::move(value));
        return out;
    }

    // Equal identities mean equal values (used to reuse layouts in one pass).
    const void* identity() const { return values_.get(); }

private:
    using Map = std::map<const void*, std::shared_ptr<const void>>;
    std::shared_ptr<const Map> values_;
};

// How a symbol image colours its layers.
enum class SymbolRenderingMode { monochrome, hierarchical, palette };

namespace keys {
inline const EnvironmentKey<ColorScheme> colorScheme{ColorScheme::light};
inline const EnvironmentKey<WidgetRenderingMode> widgetRenderingMode{WidgetRenderingMode::fullColor};
inline const EnvironmentKey<WidgetFamily> widgetFamily{WidgetFamily::small};
inline const EnvironmentKey<Font> font{Font{}};
// None draws in the hierarchical primary style.
inline const EnvironmentKey<std::optional<Style>> foregroundStyle{std::nullopt};
// The second style of the palette symbol mode.
inline const EnvironmentKey<std::optional<Style>> secondaryForegroundStyle{std::nullopt};
inline const EnvironmentKey<SymbolRenderingMode> symbolRenderingMode{SymbolRenderingMode::monochrome};
inline const EnvironmentKey<std::optional<int>> lineLimit{std::nullopt};
inline const EnvironmentKey<double> minimumScaleFactor{1.0};
inline const EnvironmentKey<bool> monospacedDigits{false};
inline const EnvironmentKey<std::optional<Style>> tint{std::nullopt};
// The instant timer texts show, in epoch milliseconds.
inline const EnvironmentKey<std::int64_t> renderDate{0};
inline const EnvironmentKey<Theme> theme{Theme{}};
// Marked for the accented rendering mode (set by `.widgetAccentable()`).
inline const EnvironmentKey<bool> accentable{false};
// The product of the opacities above a view.
inline const EnvironmentKey<double> opacity{1.0};
}  // namespace keys

}  // namespace horavo::ui
