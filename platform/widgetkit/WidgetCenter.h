#pragma once
// Asks the hosts to reload widget timelines: all of them, or those of one
// kind. NotifyingWidgetCenter crosses processes through named notifications
// that every TimelineScheduler observes.

#include <string>
#include <string_view>

namespace horavo::widgetkit {

class WidgetCenter {
public:
    virtual ~WidgetCenter() = default;
    virtual void reloadAllTimelines() = 0;
    virtual void reloadTimelines(std::string_view kind) = 0;
};

inline constexpr std::string_view reloadAllNotification = "horavo.widgetkit.reload-all";
// "horavo.widgetkit.reload." followed by the kind.
std::string reloadNotification(std::string_view kind);

class NotifyingWidgetCenter : public WidgetCenter {
public:
    void reloadAllTimelines() override;
    // A kind that does not make a valid notification name reloads nothing.
    void reloadTimelines(std::string_view kind) override;
};

}  // namespace horavo::widgetkit
