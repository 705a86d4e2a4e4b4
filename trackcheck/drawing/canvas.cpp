// The canvas's round lengths, text widths and the placing of labels.
#include "trackcheck/drawing/canvas.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/svg_writer.h"

namespace drawing {

// `limit` must be above 0 for its logarithm. For 70 the power is 10, and 50 is the largest step
// that fits.
double roundLength(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= limit) return step * power;
    // Reached when rounding in the logarithm leaves the power just above the limit.
    return power;
}

// For 70 the steps 10, 20 and 50 fall short and 100 is returned, which is why 10 is among them.
double roundLengthAbove(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= limit) return step * power;
    return 10 * power;
}

double textWidth(const std::string& text, double size) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts code points.
    const double characters = static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    return 0.6 * size * characters;
}

std::string placeLabels(CellGrid& grid, const std::vector<Label>& labels, double textSize) {
    std::string leaders, texts;
    const double charWidth = 0.6 * std::max(13.0, textSize), boxHeight = std::max(13.0, textSize) + 3;
    for (const Label& label : labels) {
        const double boxWidth = charWidth * static_cast<double>(label.text.size()) + 4;
        bool placed = false;
        // Nearer rings are tried first, each at 16 angles 22.5 degrees apart, starting below right
        // of the anchor.
        for (double radius : {12.0, 20.0, 30.0, 44.0, 60.0, 80.0}) {
            for (int step = 0; step < 16 && !placed; ++step) {
                const double angle = -pi / 4 + step * pi / 8;
                const double cx = label.anchorX + radius * std::cos(angle), cy = label.anchorY - radius * std::sin(angle);
                const double x = cx - boxWidth / 2, y = cy - boxHeight / 2;
                if (!grid.boxFree(x, y, boxWidth, boxHeight)) continue;
                // Taking the cells at once keeps later labels off this one, so labels earlier in
                // the list get first choice.
                grid.markBox(x, y, boxWidth, boxHeight);
                if (radius > 12) {
                    // from the anchor to the box's nearest edge, so the leader never crosses its own text
                    const double ex = std::clamp(label.anchorX, x, x + boxWidth), ey = std::clamp(label.anchorY, y, y + boxHeight);
                    leaders += element("line", {{"x1", tenths(label.anchorX)}, {"y1", tenths(label.anchorY)}, {"x2", tenths(ex)},
                                                {"y2", tenths(ey)}});
                }
                texts += element("text", {{"x", tenths(cx)}, {"y", tenths(y + boxHeight - 4)}, {"fill", label.colour},
                                          {"text-anchor", "middle"}}, label.text);
                placed = true;
            }
            if (placed) break;
        }
        // A label without a list to go to is dropped silently.
        if (!placed && label.unplaced != nullptr) *label.unplaced += (label.unplaced->empty() ? "" : ", ") + label.text;
    }
    std::string out;
    // Leaders come before the texts so that the texts are painted over them.
    if (!leaders.empty()) out += group({{"stroke", "#999999"}, {"stroke-width", "0.8"}}, leaders);
    return out + texts;
}

}  // namespace drawing
