#pragma once
// What the views of both widgets share: the two environment flags, the
// colour-mode pair, the colour-scheme modifiers, the deep links and the idle
// key.

#include <optional>
#include <string>
#include <string_view>

#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/ui/View.h"

namespace horavo {

// Renders without links (see WidgetLink).
inline const ui::EnvironmentKey<bool> widgetOffscreenRender{false};
// Makes every WidgetColorMode report monochrome.
inline const ui::EnvironmentKey<bool> widgetMonochromePreview{false};

// Read from the environment when the view that holds it renders.
struct WidgetColorMode {
    ui::WidgetRenderingMode mode = ui::WidgetRenderingMode::fullColor;
    bool preview = false;

    static WidgetColorMode read(const ui::EnvironmentValues& environment) {
        return {environment[ui::keys::widgetRenderingMode], environment[widgetMonochromePreview]};
    }
    bool isFullColor() const { return mode == ui::WidgetRenderingMode::fullColor && !preview; }
    bool isMonochrome() const { return !isFullColor(); }
};

// With a scheme, the whole subtree reads it; with none, the view unchanged.
ui::View forcedColorScheme(ui::View content, std::optional<ui::ColorScheme> scheme);

// The widget's container background in the standard background style, then
// the scheme the widgets' appearance choice forces, read from `defaults` on
// every call (every build of the content).
ui::View horavoWidgetBackground(ui::View content, const DefaultsSuite& defaults);

namespace WidgetDeepLinks {
inline constexpr std::string_view home = "horavo://home";
inline constexpr std::string_view taskPrefix = "horavo://task/";
inline constexpr std::string_view stats = "horavo://stats";
inline constexpr std::string_view team = "horavo://team";
// "horavo://task/" and the id as one percent-encoded path segment.
std::string task(std::string_view taskId);
}  // namespace WidgetDeepLinks

// The running task's id while a timer runs, else "idle".
std::string idleKey(const std::optional<std::string>& runningTaskId);
// The same for the snapshot's timer.
std::string idleKey(const WidgetSnapshot& s);

}  // namespace horavo
