#pragma once
// The named sample states that the render tool, its contact sheet and the
// widget window show: entries of both widgets built from the preview data at
// a given instant, with the colour scheme and rendering mode each state is
// drawn in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/DayCalc.h"
#include "platform/ui/Color.h"
#include "platform/widgetkit/WidgetConfiguration.h"
#include "widgets/TimerEntry.h"

namespace horavo::render {

struct SampleState {
    std::string name;   // "running-dark"
    std::string label;  // "running, dark"
    TimerEntry timer;
    TeamEntry team;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    ui::WidgetRenderingMode mode = ui::WidgetRenderingMode::fullColor;

    // The entry of the widget of `kind` ("HoravoTimer" or "HoravoTeam"); none
    // for any other kind.
    std::optional<widgetkit::AnyEntry> entry(std::string_view kind) const;
};

// In the contact sheet's row order: signed-out, empty, idle, running,
// many-tasks, team, running-dark, running-accented.
const std::vector<std::string>& sampleStateNames();
// Besides those, for the team widget's own cases: members (the sample team
// today, as in idle) and loaded-other-day (the sample team as fetched a day
// earlier).
const std::vector<std::string>& teamSampleStateNames();

// None for a name in neither list.
std::optional<SampleState> sampleState(std::string_view name, Date now, const DayCalc& calc);

}  // namespace horavo::render
