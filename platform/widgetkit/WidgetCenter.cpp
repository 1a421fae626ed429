/*
 * Turns reload requests into named notifications, where the name alone tells which kind is meant.
 */
#include "platform/widgetkit/WidgetCenter.h"

#include "platform/notify/Notification.h"

namespace horavo::widgetkit {

std::string reloadNotification(std::string_view kind) {
    // The kind "clock" gives "horavo.widgetkit.reload.clock"; an empty kind leaves the bare
    // prefix.
    std::string name = "horavo.widgetkit.reload.";
    name.append(kind);
    return name;
}

void NotifyingWidgetCenter::reloadAllTimelines() { postNotification(reloadAllNotification); }

void NotifyingWidgetCenter::reloadTimelines(std::string_view kind) {
    const std::string name = reloadNotification(kind);
    if (isValidNotificationName(name)) postNotification(name);
}

}  // namespace horavo::widgetkit
