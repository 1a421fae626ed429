/*
 * Shares out a large widget's height: the hero, the list header and minRows task rows come off
 * first, then the heat map, the team block and further task rows claim what is left, in that
 * order.
 */
#include "kit/widgetdata/WidgetLayout.h"

#include <algorithm>

#include "kit/model/Saturating.h"

namespace horavo::WidgetLayout {

Blocks largeBlocks(double height, bool running, bool hasHeat, int64_t teamMembers, int64_t taskCount) {
    Blocks out;
    // A NaN height fails every comparison below and gives the minimum.
    double avail = height - (heroHeight(running) + sectionGap + listHeader) - static_cast<double>(minRows) * rowHeight;

    const double heatBlock = sectionGap + heatHeight();
    if (hasHeat && avail >= heatBlock) {
        out.heat = true;
        avail -= heatBlock;
    }

    const double teamBlock = sectionGap + teamHeader;
    if (teamMembers >= 1 && avail - teamBlock >= teamRowHeight) {
        const int64_t fit = saturatingInt64((avail - teamBlock) / teamRowHeight);
        // With room for six rows, nine members give 4 and two members give 2.
        out.teamRows = std::min({teamMembers, fit, int64_t{4}});
        avail -= teamBlock + teamRowHeight * static_cast<double>(out.teamRows);
    }

    // minRows is already paid for, so a negative rest adds no rows instead of taking some away.
    const int64_t extra = std::max<int64_t>(saturatingInt64(avail / rowHeight), 0);
    int64_t rows = saturatingAdd(minRows, extra);
    rows = std::min(rows, std::max(taskCount, minRows));
    rows = std::min(rows, maxRows);
    out.rows = std::max(rows, minRows);
    return out;
}

}  // namespace horavo::WidgetLayout
