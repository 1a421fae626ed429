#pragma once
// Keys of the shared defaults for the host application's settings and
// remembered sign-in values, spelled once for both sides. The widgets read
// only widgetAppearance.

#include <string_view>

namespace horavo::SharedKeys {

inline constexpr std::string_view lastServer = "horavo.lastServer";
inline constexpr std::string_view lastEmail = "horavo.lastEmail";
inline constexpr std::string_view menuBarShowSeconds = "horavo.menubar.showSeconds";
inline constexpr std::string_view menuBarHideName = "horavo.menubar.hideName";
inline constexpr std::string_view reminderHours = "horavo.reminder.hours";
inline constexpr std::string_view appAppearance = "horavo.appearance.app";
inline constexpr std::string_view widgetAppearance = "horavo.appearance.widgets";

}  // namespace horavo::SharedKeys
