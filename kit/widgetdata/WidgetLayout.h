#pragma once
// Point sizes of the blocks of the large and extra-large timer layouts, and
// the vertical budget that picks the large layout's blocks and row counts.

#include <cstdint>

namespace horavo::WidgetLayout {

inline constexpr double rowHeight = 28;  // one task row
inline constexpr int64_t minRows = 3;
inline constexpr int64_t maxRows = 8;
inline constexpr double sectionGap = 17;  // the divider before each block after the hero
inline constexpr double listHeader = 22;
inline constexpr double heatCell = 11;
inline constexpr double heatGap = 2.5;
inline constexpr double heatLabels = 13;   // month label line
inline constexpr double heatCaption = 17;  // caption line
inline constexpr double teamHeader = 22;
inline constexpr double teamRowHeight = 26;

// The top block: taller while a timer runs.
inline constexpr double heroHeight(bool running) { return running ? 70 : 56; }
// Seven cells, six gaps, the label line and the caption line.
inline constexpr double heatHeight(double cell = heatCell, double gap = heatGap) {
    return 7 * cell + heatLabels + 6 * gap + heatCaption;
}

struct Blocks {
    bool heat = false;     // show the heat block
    int64_t teamRows = 0;  // 0 for no team section
    int64_t rows = 0;      // task rows

    bool team() const { return teamRows > 0; }
    friend bool operator==(const Blocks&, const Blocks&) = default;
};

// The heat block comes before the team section and the task rows take what
// is left, between 3 and 8 of them.
Blocks largeBlocks(double height, bool running, bool hasHeat, int64_t teamMembers, int64_t taskCount);

}  // namespace horavo::WidgetLayout
