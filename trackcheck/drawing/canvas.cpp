// The canvas's round lengths and text widths.
#include "trackcheck/drawing/canvas.h"

#include <algorithm>
#include <cmath>

namespace drawing {

double roundLength(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= limit) return step * power;
    return power;
}

double roundLengthAbove(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= limit) return step * power;
    return 10 * power;
}

double textWidth(const std::string& text, double size) {
    const double characters = static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    return 0.6 * size * characters;
}

}  // namespace drawing
