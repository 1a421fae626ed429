#pragma once
// Fonts: a size in points (1 point = 1 layout unit), a weight and a design.

namespace horavo::ui {

enum class FontWeight { light, regular, medium, semibold, bold };
enum class FontDesign { standard, rounded };

struct Font {
    double size = 17;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    bool operator==(const Font&) const = default;

    static Font system(double size, FontWeight weight = FontWeight::regular,
                       FontDesign design = FontDesign::standard) {
        return {size, weight, design};
    }
};

}  // namespace horavo::ui
