#include "widgets/WidgetBundle.h"

#include <memory>

#include "kit/model/Codec.h"
#include "widgets/TimerProvider.h"

namespace horavo {

using widgetkit::WidgetConfiguration;
using widgetkit::WidgetFamily;

namespace {

// Entries come from the stores and the server, whose texts are well-formed
// UTF-8; one that still cannot be encoded travels without its JSON.
template <class Entry>
std::string plainJSON(const Entry& entry) {
    try {
        return JSONEncoder{}.encode(entry);
    } catch (...) {
        return std::string();
    }
}

}  // namespace

WidgetConfiguration TimerWidget::body(const WidgetEnvironment& env) const {
    return WidgetConfiguration::make(
        kind, "Timer and tasks",
        "See what's running, start or switch tasks with one tap. Large: your work heat map and team today.",
        {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge},
        std::make_shared<TimerProvider>(env), [](const TimerEntry& entry) { return plainJSON(entry); });
}

WidgetConfiguration TeamWidget::body(const WidgetEnvironment& env) const {
    return WidgetConfiguration::make(kind, "Team today", "Who's tracking and your team's hours today.",
                                     {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large},
                                     std::make_shared<TeamProvider>(env),
                                     [](const TeamEntry& entry) { return plainJSON(entry); });
}

std::vector<WidgetConfiguration> HoravoWidgetBundle::body(const WidgetEnvironment& env) {
    std::vector<WidgetConfiguration> widgets;
    widgets.push_back(TimerWidget{}.body(env));
    widgets.push_back(TeamWidget{}.body(env));
    return widgets;
}

}  // namespace horavo
