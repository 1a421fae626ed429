#pragma once
// Comparing rendered images with a tolerance, and writing what differs.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/ui/Painter.h"

namespace horavo::ui::test {

struct ImageDifference {
    bool sameSize = false;
    double offShare = 1;  // share of pixels off by more than the threshold in any channel
    double meanDifference = 255;  // over all channels
};

inline ImageDifference compareImages(const Raster& a, const Raster& b, int threshold = 16) {
    ImageDifference d;
    if (a.width != b.width || a.height != b.height || a.width == 0) return d;
    d.sameSize = true;
    std::size_t off = 0;
    double total = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            int worst = 0;
            for (int c = 0; c < 4; ++c) {
                // Colour channels of transparent pixels carry nothing.
                int diff = (c < 3 && p[3] == 0 && q[3] == 0) ? 0 : std::abs(int(p[c]) - int(q[c]));
                worst = std::max(worst, diff);
                total += diff;
            }
            if (worst > threshold) ++off;
        }
    }
    const double pixels = double(a.width) * a.height;
    d.offShare = off / pixels;
    d.meanDifference = total / (pixels * 4);
    return d;
}

inline bool withinTolerance(const ImageDifference& d) {
    return d.sameSize && d.offShare <= 0.005 && d.meanDifference <= 1;
}

// Red where the two differ by more than the threshold, a faint copy of `a` elsewhere.
inline Raster differenceImage(const Raster& a, const Raster& b, int threshold = 16) {
    Raster out;
    out.width = std::max(a.width, b.width);
    out.height = std::max(a.height, b.height);
    out.rgba.assign(std::size_t(out.width) * out.height * 4, 0);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            int worst = 0;
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(q[c])));
            std::uint8_t* o = &out.rgba[(std::size_t(y) * out.width + x) * 4];
            if (worst > threshold) {
                o[0] = 255, o[1] = 0, o[2] = 0, o[3] = 255;
            } else {
                o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = std::uint8_t(p[3] / 4);
            }
        }
    }
    return out;
}

}  // namespace horavo::ui::test
