#pragma once
// The extension's widgets as the hosts find them: the timer widget, then the
// team widget, each a static configuration (no options of its own) with its
// provider and its content, both on the widgets' background in the scheme the
// appearance choice forces. Entries travel as their plain JSON (dates as epoch
// milliseconds).

#include <string>
#include <string_view>

#include "platform/widgetkit/WidgetBundle.h"
#include "widgets/TimerProvider.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo {

struct TimerWidget {
    static constexpr std::string_view kindName = "HoravoTimer";
    std::string kind{kindName};

    widgetkit::StaticConfiguration<TimerProvider> body(const WidgetEnvironment& env) const;
};

struct TeamWidget {
    static constexpr std::string_view kindName = "HoravoTeam";
    std::string kind{kindName};

    widgetkit::StaticConfiguration<TeamProvider> body(const WidgetEnvironment& env) const;
};

struct HoravoWidgetBundle {
    // The timer widget first, then the team widget; their providers perform
    // on `env`, their contents read the appearance choice from env.defaults.
    static widgetkit::WidgetBundle body(const WidgetEnvironment& env);

    // The account an entry of these widgets was drawn for, which a tap on
    // it carries (drawnAccount of its snapshot); an entry with no buttons
    // that act on an account (the team widget's) is for none.
    static std::optional<StoredSession> drawnFor(const widgetkit::AnyEntry& entry);
};

}  // namespace horavo
