#pragma once
// The heat-map block of the large timer layouts: the last weeks as day cells,
// one column per week and one row per weekday (Monday on top), month names
// above, and a caption line with the weeks shown and their total.

#include "kit/widgetdata/WidgetHeat.h"
#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"
#include "widgets/views/WidgetEnvironment.h"

namespace horavo {

struct WidgetHeatMap {
    WidgetSnapshot s;
    Date now;
    double width = 0;  // only picks the number of week columns
    // Read from the environment when the view renders.
    WidgetColorMode color{};
    ui::ColorScheme scheme = ui::ColorScheme::light;
    ui::Theme theme{};

    // Opacity of a filled day by its level; level 0 draws as an empty cell.
    static constexpr double levelOpacity[5] = {0.0, 0.32, 0.55, 0.78, 1.0};

    // Nothing, and no height, when the snapshot has no heat days.
    ui::View body() const;

private:
    void draw(ui::GraphicsContext& context, ui::Size size, const WidgetHeat::Grid& grid, double cell,
              double gap) const;
};

}  // namespace horavo
