#pragma once
// Preview data for placeholders and the widget gallery: a signed-in snapshot
// of ten tasks, 188 heat days and a team of five, all relative to `now`.

#include <cstdint>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/widgetdata/TeamSnapshot.h"
#include "kit/widgetdata/WidgetSnapshot.h"

namespace horavo::WidgetSamples {

WidgetSnapshot snapshot(bool running, Date now, const DayCalc& calc);
std::vector<int64_t> heatDays(Date now, const DayCalc& calc);
TeamSnapshot team(Date now, const DayCalc& calc);

}  // namespace horavo::WidgetSamples
