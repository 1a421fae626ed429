#include "widgets/WidgetEnvironment.h"

#include "kit/widgetdata/AppGroup.h"
#include "platform/notify/Notification.h"

namespace horavo {

WidgetEnvironment WidgetEnvironment::standard(boost::asio::any_io_executor executor) {
    WidgetEnvironment env;
    env.executor = std::move(executor);
    env.defaults = AppGroup::defaults();
    // The shared store lives for the process; the handle does not own it.
    env.credentials = std::shared_ptr<const CredentialStore>(std::shared_ptr<void>(), &CredentialStore::shared());
    env.clock = systemClock();
    env.sleeper = taskSleeper();
    env.calendar = [] { return DayCalc::current(); };
    env.widgetCenter = std::make_shared<widgetkit::NotifyingWidgetCenter>();
    env.post = [](std::string_view name) { return postNotification(name); };
    env.timerChangedNotification = AppGroup::timerChangedNotification();
    return env;
}

}  // namespace horavo
