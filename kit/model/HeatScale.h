#pragma once
// Five heat levels (0 to 4) for a day's tracked minutes, with thresholds that
// follow the user's own working days once at least eight of them are known.

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace horavo::HeatScale {

// Colours of levels 0 to 4.
inline constexpr std::array<std::string_view, 5> colors{"#e8eee9", "#86efac", "#22c55e", "#15803d", "#052e16"};

// `working` must be ascending, as workingDayMinutes returns it.
int level(double minutes, std::span<const double> working);
std::string_view color(double minutes, std::span<const double> working);

// The positive values of the grid (NaN dropped), ascending.
std::vector<double> workingDayMinutes(const std::vector<std::vector<double>>& grid);

// The entry at index ceil(n * p) - 1, clamped into the list; 0 when empty.
double percentile(std::span<const double> ascending, double p);

}  // namespace horavo::HeatScale
