/*
 * Ties each widget's provider, view, display texts, sizes and JSON form into one configuration,
 * and both configurations into the bundle. An entry made by the provider is the whole input of the
 * view and JSON callbacks, apart from the defaults the view's background takes. drawnFor goes the
 * other way, from an entry back to the account it was drawn for.
 */
#include "widgets/WidgetBundle.h"

#include <memory>

#include "kit/model/Codec.h"
#include "widgets/views/TeamWidgetContent.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"

namespace horavo {

using widgetkit::StaticConfiguration;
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

StaticConfiguration<TimerProvider> TimerWidget::body(const WidgetEnvironment& env) const {
    return {kind,
            std::make_shared<TimerProvider>(env),
            [defaults = env.defaults](const TimerEntry& entry) {
                // The callback may run after body() has returned, so the closure holds its own
                // copy of `defaults` rather than a reference to `env`.
                return horavoWidgetBackground(TimerWidgetView{entry}.body(), *defaults);
            },
            "Timer and tasks",
            "See what's running, start or switch tasks with one tap. Large: your work heat map and team today.",
            {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge},
            [](const TimerEntry& entry) { return plainJSON(entry); }};
}

StaticConfiguration<TeamProvider> TeamWidget::body(const WidgetEnvironment& env) const {
    return {kind,
            std::make_shared<TeamProvider>(env),
            [defaults = env.defaults](const TeamEntry& entry) {
                TeamWidgetContent content{entry.team, entry.signedIn, entry.date};
                // Passed on so that the view can tell an unread store from a real signed-out
                // state; `signedIn` is false in both.
                content.storeUnreadable = entry.storeUnreadable;
                return horavoWidgetBackground(content.body(), *defaults);
            },
            "Team today",
            "Who's tracking and your team's hours today.",
            {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large},
            [](const TeamEntry& entry) { return plainJSON(entry); }};
}

widgetkit::WidgetBundle HoravoWidgetBundle::body(const WidgetEnvironment& env) {
    return widgetkit::WidgetBundle({TimerWidget{}.body(env), TeamWidget{}.body(env)});
}

std::optional<StoredSession> HoravoWidgetBundle::drawnFor(const widgetkit::AnyEntry& entry) {
    // The cast below is valid only for this exact type. A team entry carries no widget snapshot,
    // so it gets none.
    if (!entry.entry || entry.type != &typeid(TimerEntry)) return std::nullopt;
    return drawnAccount(static_cast<const TimerEntry*>(entry.entry.get())->data.snapshot);
}

}  // namespace horavo
