#pragma once
// Settings of the build that the host application and the widget extension
// must share. The signing team (the build's stand-in for a code signature's
// team identifier) comes from HORAVO_SIGNING_TEAM, default "HORAVO"; it is
// read only in AppGroup.cpp.

#include <string_view>

namespace horavo::BuildSettings {

// The app group every process of the product shares unless told otherwise.
inline constexpr std::string_view appGroup = "group.app.horavo";
// The keychain service of the session item.
inline constexpr std::string_view keychainService = "app.horavo.session";
// Posted after every timer action that widgets should see.
inline constexpr std::string_view timerChangedNotification = "app.horavo.timer-changed";

}  // namespace horavo::BuildSettings
