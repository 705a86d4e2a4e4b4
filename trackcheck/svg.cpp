#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "trackcheck/track.h"

namespace {

constexpr double plotSize = 1000;  // pixels along the longer side of the track
constexpr double marginSide = 40, marginRight = 140, marginTop = 70, marginBottom = 110;  // labels need room on the right

// Low to high: blue through yellow to red.
const char* const heightColours[] = {"#313695", "#4575b4", "#74add1", "#abd9e9",
                                     "#fee090", "#fdae61", "#f46d43", "#d73027"};
constexpr int bands = sizeof heightColours / sizeof heightColours[0];

std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

// 1, 2 or 5 times a power of ten, at most `limit`.
double roundLength(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= limit) return step * power;
    return power;
}

struct Canvas {
    double minX, maxY, scale;
    double px(double x) const { return marginSide + (x - minX) * scale; }
    double py(double y) const { return marginTop + (maxY - y) * scale; }
};

void append(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    out.append(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
}

}  // namespace

std::string drawSvg(const std::string& fileName, const Track& track, double gapDistance) {
    const TrackSummary s = summarise(track, gapDistance);
    const double spanX = std::max(s.maxX - s.minX, 1e-9), spanY = std::max(s.maxY - s.minY, 1e-9);
    const double scale = plotSize / std::max({spanX, spanY, 1.0});
    const Canvas canvas{s.minX, s.maxY, scale};
    const double width = std::max(marginSide + spanX * scale + marginRight, 560.0);
    const double height = marginTop + spanY * scale + marginBottom;
    const double spanZ = s.maxZ - s.minZ;
    auto band = [&](double z) { return spanZ > 0 ? std::min(bands - 1, static_cast<int>((z - s.minZ) / spanZ * bands)) : 0; };

    std::string out;
    append(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    append(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"14\">\n", width, height, width, height);
    append(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    out += "<text x=\"" + std::to_string(static_cast<int>(marginSide)) + "\" y=\"32\" font-size=\"20\">" +
           escapeXml(fileName) + " \xE2\x80\x94 " + std::to_string(s.records) + " records</text>\n";
    if (track.points.empty()) return out + "<text x=\"40\" y=\"100\">no records</text>\n</svg>\n";

    // Runs of one height band become one polyline; points on the pixel of the last one kept are thinned out.
    std::string dashed;
    out += "<g fill=\"none\" stroke-width=\"2.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    int runBand = -1;
    long lastPixelX = 0, lastPixelY = 0;
    auto startRun = [&](const TrackPoint& p, int newBand) {
        if (runBand >= 0) out += "\"/>\n";
        runBand = newBand;
        lastPixelX = std::lround(canvas.px(p.x));
        lastPixelY = std::lround(canvas.py(p.y));
        append(out, "<polyline stroke=\"%s\" points=\"%.1f,%.1f", heightColours[newBand], canvas.px(p.x), canvas.py(p.y));
    };
    startRun(track.points[0], band(track.points[0].z));
    for (std::size_t i = 1; i < track.points.size(); ++i) {
        const TrackPoint& a = track.points[i - 1];
        const TrackPoint& p = track.points[i];
        const double dx = p.x - a.x, dy = p.y - a.y, dz = p.z - a.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > gapDistance) {
            append(dashed, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", canvas.px(a.x), canvas.py(a.y),
                   canvas.px(p.x), canvas.py(p.y));
            startRun(p, band(p.z));
            continue;
        }
        const int pointBand = band(p.z);
        if (pointBand != runBand) startRun(a, pointBand);
        const long pixelX = std::lround(canvas.px(p.x)), pixelY = std::lround(canvas.py(p.y));
        const bool last = i + 1 == track.points.size();
        if (pixelX == lastPixelX && pixelY == lastPixelY && !last) continue;
        lastPixelX = pixelX;
        lastPixelY = pixelY;
        append(out, " %.1f,%.1f", canvas.px(p.x), canvas.py(p.y));
    }
    out += "\"/>\n</g>\n";
    if (!dashed.empty())
        out += "<g stroke=\"#777777\" stroke-width=\"1.5\" stroke-dasharray=\"6 5\">\n" + dashed + "</g>\n";

    const TrackPoint& first = track.points.front();
    const TrackPoint& lastPoint = track.points.back();
    append(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"7\" fill=\"#1a9641\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n",
           canvas.px(first.x), canvas.py(first.y));
    append(out, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#1a9641\">start (line %zu)</text>\n", canvas.px(first.x) + 10,
           canvas.py(first.y) - 10, first.line);
    append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n",
           canvas.px(lastPoint.x) - 6, canvas.py(lastPoint.y) - 6);
    append(out, "<text x=\"%.1f\" y=\"%.1f\">end (line %zu)</text>\n", canvas.px(lastPoint.x) + 10,
           canvas.py(lastPoint.y) + 20, lastPoint.line);

    // Legend: the height bands, then a scale bar in game units.
    const double legendY = height - marginBottom + 35;
    append(out, "<text x=\"%.0f\" y=\"%.0f\">height (z)</text>\n", marginSide, legendY - 8);
    for (int b = 0; b < bands; ++b)
        append(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"30\" height=\"12\" fill=\"%s\"/>\n", marginSide + 30.0 * b,
               legendY, heightColours[b]);
    append(out, "<text x=\"%.0f\" y=\"%.0f\">%.1f</text>\n", marginSide, legendY + 28, s.minZ);
    append(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.1f</text>\n", marginSide + 30.0 * bands,
           legendY + 28, s.maxZ);
    const double barUnits = roundLength(std::min(width - marginSide - marginRight - 300, 200.0) / scale);
    const double barX = width - marginRight - barUnits * scale;
    append(out, "<path d=\"M%.1f %.0f v8 h%.1f v-8\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n", barX,
           legendY, barUnits * scale);
    append(out, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g units</text>\n", barX + barUnits * scale / 2,
           legendY + 28, barUnits);
    if (!dashed.empty())
        append(out, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#777777\">dashed: gaps over %g units</text>\n", marginSide,
               legendY + 52, gapDistance);
    return out + "</svg>\n";
}
