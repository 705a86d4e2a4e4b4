// The SVG drawing of a track: map, labels that keep clear of the track, tables, legend
// and height profile.
#include "trackcheck/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "trackcheck/report.h"
#include "trackcheck/text.h"

namespace {

constexpr double mapSize = 1000;  // pixels along the map's longer side
constexpr double margin = 40, top = 70, panelWidth = 330, profileHeight = 170, curvatureHeight = 110;
constexpr std::size_t elementsDrawnAtMost = 5000;
constexpr double pi = 3.14159265358979323846;
constexpr double cellSize = 3;    // pixels: the grid that bounds what is drawn
constexpr std::size_t labelledAtMost = 60, tableRows = 28, gapsDrawnAtMost = 500, startsMarkedAtMost = 500;

// Low to high: blue through yellow to red.
const char* const heightColours[] = {"#313695", "#4575b4", "#74add1", "#abd9e9",
                                     "#fee090", "#fdae61", "#f46d43", "#d73027"};
constexpr int bands = sizeof heightColours / sizeof heightColours[0];
const char* const steepColour = "#ff00ff";
const char* const tightColour = "#00b050";

// A length for the reader; past the largest double there is no number to give.
std::string metres(double length) {
    return std::isfinite(length) ? formatted("%.1f m", length) : "more than 1e308 m";
}

// 1, 2 or 5 times a power of ten, at most `limit`.
double roundLength(double limit) {
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * power <= limit) return step * power;
    return power;
}

// v rounded down into 0..last, whatever v is: a NaN or a huge value never reaches the int.
int clampedIndex(double v, int last) {
    if (!(v >= 0)) return 0;
    return v >= last ? last : static_cast<int>(v);
}

// Cells of a rectangle of the canvas: which are drawn on, or taken by a label.
class CellGrid {
public:
    CellGrid(double x0, double y0, double width, double height)
        : x0_(x0), y0_(y0), columns_(clampedIndex(width / cellSize, 1 << 16) + 2), rows_(clampedIndex(height / cellSize, 1 << 16) + 2),
          cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), false) {}
    int column(double x) const { return clampedIndex((x - x0_) / cellSize, columns_ - 1); }
    int row(double y) const { return clampedIndex((y - y0_) / cellSize, rows_ - 1); }
    bool taken(int c, int r) const {
        return c < 0 || r < 0 || c >= columns_ || r >= rows_ || cells_[static_cast<std::size_t>(r) * columns_ + c];
    }
    // Marks the cells along a line; true when any of them was free.
    bool markLine(int c0, int r0, int c1, int r1) {
        bool fresh = false;
        const int dc = std::abs(c1 - c0), dr = -std::abs(r1 - r0), sc = c0 < c1 ? 1 : -1, sr = r0 < r1 ? 1 : -1;
        int error = dc + dr;
        for (;;) {
            fresh |= mark(c0, r0);
            if (c0 == c1 && r0 == r1) break;
            const int twice = 2 * error;
            if (twice >= dr) error += dr, c0 += sc;
            if (twice <= dc) error += dc, r0 += sr;
        }
        return fresh;
    }
    bool mark(int c, int r) {
        if (taken(c, r)) return false;
        cells_[static_cast<std::size_t>(r) * columns_ + c] = true;
        return true;
    }
    bool boxFree(double x, double y, double width, double height) const {
        for (int r = row(y) - 1; r <= row(y + height) + 1; ++r)
            for (int c = column(x) - 1; c <= column(x + width) + 1; ++c)
                if (taken(c, r)) return false;
        return true;
    }
    void markBox(double x, double y, double width, double height) {
        for (int r = row(y); r <= row(y + height); ++r)
            for (int c = column(x); c <= column(x + width); ++c) mark(c, r);
    }

private:
    double x0_, y0_;
    int columns_, rows_;
    std::vector<bool> cells_;
};

// Polylines whose vertices are added only when the line reaches a cell not drawn before,
// so that their size is bounded by the grid, however many points feed them.
class BoundedLines {
public:
    BoundedLines(CellGrid& grid, int colours) : grid_(grid), paths_(static_cast<std::size_t>(colours)),
                                                pens_(static_cast<std::size_t>(colours), {-1e300, -1e300}) {}
    void start(double x, double y) {
        have_ = true;
        x_ = x, y_ = y;
    }
    void stop() { have_ = false; }
    void lineTo(double x, double y, int colour) {
        if (!have_) return start(x, y);
        const int c0 = grid_.column(x_), r0 = grid_.row(y_), c1 = grid_.column(x), r1 = grid_.row(y);
        if (c0 == c1 && r0 == r1) return;
        if (grid_.markLine(c0, r0, c1, r1)) {
            std::string& path = paths_[static_cast<std::size_t>(colour)];
            auto& pen = pens_[static_cast<std::size_t>(colour)];
            if (pen.first != x_ || pen.second != y_) path += formatted("M%.1f %.1f", x_, y_);
            path += formatted("L%.1f %.1f", x, y);
            pen = {x, y};
        }
        x_ = x, y_ = y;
    }
    const std::string& path(int colour) const { return paths_[static_cast<std::size_t>(colour)]; }

private:
    CellGrid& grid_;
    std::vector<std::string> paths_;
    std::vector<std::pair<double, double>> pens_;
    bool have_ = false;
    double x_ = 0, y_ = 0;
};

// Which flagged stretch a line falls in, walking forward through the file.
class StretchCursor {
public:
    explicit StretchCursor(const std::vector<Stretch>& stretches) : stretches_(stretches) {}
    bool inside(std::uint64_t line) {
        while (next_ < stretches_.size() && stretches_[next_].lastLine < line) ++next_;
        return next_ < stretches_.size() && stretches_[next_].firstLine <= line;
    }

private:
    const std::vector<Stretch>& stretches_;
    std::size_t next_ = 0;
};

struct Label {
    double anchorX, anchorY;
    std::string text;
    const char* colour;
};

}  // namespace

struct SvgDrawer::State {
    State(const std::string& title, const TrackSummary& s, const TrackOptions& o)
        : title(title), summary(s), options(o),
          halfSpanX(std::max(s.maxX / 2 - s.minX / 2, 1e-12)), halfSpanY(std::max(s.maxY / 2 - s.minY / 2, 1e-12)),
          scale(mapSize / 2 / std::max(halfSpanX, halfSpanY)),
          mapWidth(std::max(halfSpanX * scale * 2, 1.0)), mapHeight(std::max(halfSpanY * scale * 2, 1.0)),
          plotWidth(std::max(mapWidth, 640.0)),
          mapGrid(margin - 35, top - 28, mapWidth + 70, mapHeight + 60),
          track(mapGrid, bands), recordsGrid(margin, top, mapWidth, mapHeight), records(recordsGrid, 1),
          flagsGrid(margin, top, mapWidth, mapHeight), mapFlags(flagsGrid, 2),
          profileTop(top + mapHeight + 130),
          profileGrid(margin, profileTop, plotWidth, profileHeight), profile(profileGrid, 1),
          profileFlagsGrid(margin, profileTop, plotWidth, profileHeight), profileFlags(profileFlagsGrid, 2),
          steep(s.steepStretches), tight(s.tightStretches) {
        double horizontal = 0;
        for (const SegmentSummary& g : s.segments) horizontal += g.horizontalLength;
        const double breaks = static_cast<double>(s.gaps.size());
        gapBreak = breaks > 0 ? std::min(10.0, plotWidth * 0.1 / breaks) : 0;
        profileScale = horizontal > 0 && std::isfinite(horizontal) ? (plotWidth - gapBreak * breaks) / horizontal : 0;
        const double halfSpanZ = s.maxZ / 2 - s.minZ / 2;
        heightScale = halfSpanZ > 0 ? (profileHeight - 10) / 2 / halfSpanZ : 0;
    }

    double px(double x) const { return margin + (x / 2 - summary.minX / 2) * scale * 2; }
    double py(double y) const { return top + (summary.maxY / 2 - y / 2) * scale * 2; }
    double profileX() const { return margin + std::min(along * profileScale + gapOffset, plotWidth); }
    double profileY(double z) const { return profileTop + profileHeight - 5 - (z / 2 - summary.minZ / 2) * heightScale * 2; }
    int band(double z) const {
        const double span = summary.maxZ / 2 - summary.minZ / 2;
        if (!(span > 0)) return 0;
        return clampedIndex((z / 2 - summary.minZ / 2) / span * bands, bands - 1);
    }

    std::string title;
    const TrackSummary& summary;
    const TrackOptions& options;
    double halfSpanX, halfSpanY, scale, mapWidth, mapHeight, plotWidth;
    CellGrid mapGrid;
    BoundedLines track;    // the route: the centre line, or the records where there is none
    CellGrid recordsGrid;
    BoundedLines records;  // faint beneath it
    CellGrid flagsGrid;
    BoundedLines mapFlags;  // colour 0 steep, 1 tight
    double profileTop;
    CellGrid profileGrid;
    BoundedLines profile;
    CellGrid profileFlagsGrid;
    BoundedLines profileFlags;
    StretchCursor steep, tight;
    double gapBreak = 0, profileScale = 0, heightScale = 0;

    // The walk so far.
    std::size_t segment = 0;
    bool havePoint = false, haveRoute = false;
    TrackPoint last{}, lastRoute{};
    bool lastSteep = false, lastTight = false;
    double along = 0, gapOffset = 0;
    std::size_t segmentsSeen = 0;
    std::vector<std::pair<double, double>> segmentStarts;  // map pixels
    std::vector<std::pair<double, double>> gapEnds;        // the map pixels either side of each gap
};

SvgDrawer::SvgDrawer(const std::string& title, const TrackSummary& summary, const TrackOptions& options)
    : state_(std::make_unique<State>(title, summary, options)) {}

SvgDrawer::~SvgDrawer() = default;

void SvgDrawer::segmentStart(std::size_t segment) {
    State& s = *state_;
    s.segment = segment;
    s.track.stop();
    s.records.stop();
    s.mapFlags.stop();
    s.profile.stop();
    s.profileFlags.stop();
    if (segment > 1) s.gapOffset += s.gapBreak;
}

void SvgDrawer::point(const TrackPoint& p) {
    State& s = *state_;
    const double x = s.px(p.x), y = s.py(p.y);
    if (s.segmentsSeen < s.segment) {
        if (s.havePoint && s.gapEnds.size() < 2 * gapsDrawnAtMost) {
            s.gapEnds.push_back({s.px(s.last.x), s.py(s.last.y)});
            s.gapEnds.push_back({x, y});
        }
        if (s.segmentStarts.size() < startsMarkedAtMost) s.segmentStarts.push_back({x, y});
        ++s.segmentsSeen;
        s.haveRoute = false;
    }
    s.records.lineTo(x, y, 0);
    s.last = p;
    s.havePoint = true;
}

void SvgDrawer::routePoint(const TrackPoint& p) {
    State& s = *state_;
    const double x = s.px(p.x), y = s.py(p.y);
    const bool firstOfSegment = !s.haveRoute;
    if (!firstOfSegment)
        s.along += std::sqrt((p.x - s.lastRoute.x) * (p.x - s.lastRoute.x) + (p.y - s.lastRoute.y) * (p.y - s.lastRoute.y));
    s.track.lineTo(x, y, s.band(p.z));
    const double profileX = s.profileX(), profileY = s.profileY(p.z);
    s.profile.lineTo(profileX, profileY, 0);

    const bool steep = s.steep.inside(p.line), tight = s.tight.inside(p.line);
    if (!steep && !tight) {
        s.mapFlags.stop();
        s.profileFlags.stop();
    } else {
        const int colour = steep ? 0 : 1;
        if (firstOfSegment || !(s.lastSteep || s.lastTight)) {
            s.mapFlags.start(x, y);
            s.profileFlags.start(profileX, profileY);
        } else {
            s.mapFlags.lineTo(x, y, colour);
            s.profileFlags.lineTo(profileX, profileY, colour);
        }
    }
    s.lastSteep = steep, s.lastTight = tight;
    s.lastRoute = p;
    s.haveRoute = true;
}

// The curvature panel: the fitted curvature along the route (left up), on the height
// profile's horizontal scale, over bands that show each element.
std::string drawCurvature(const SvgDrawer::State& s, double panelTop) {
    const TrackSummary& summary = s.summary;
    double largest = 0;
    std::size_t elements = 0;
    for (const SegmentSummary& g : summary.segments)
        for (const Element& e : g.alignment) {
            largest = std::max({largest, std::fabs(e.fromCurvature), std::fabs(e.toCurvature)});
            ++elements;
        }
    std::string out = formatted("<text x=\"%.0f\" y=\"%.0f\">curvature along the track (1/radius, left up): bands "
                                "grey straight, yellow transition, blue arc</text>\n", margin, panelTop - 10);
    out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f6f6f6\" stroke=\"#cccccc\"/>\n", margin,
                     panelTop, s.plotWidth, curvatureHeight);
    if (elements == 0) return out;
    const double middle = panelTop + curvatureHeight / 2;
    const double scale = largest > 0 ? (curvatureHeight / 2 - 8) / largest : 0;
    const char* const bandColours[] = {"#e0e0e0", "#ffe9a8", "#cfe3f3"};
    std::string bandsDrawn, line;
    double along = 0, offset = 0;
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < summary.segments.size(); ++i) {
        const SegmentSummary& g = summary.segments[i];
        if (i > 0) offset += s.gapBreak;
        bool first = true;
        for (const Element& e : g.alignment) {
            if (drawn++ >= elementsDrawnAtMost) break;
            const double x0 = margin + std::min((along + e.fromDistance) * s.profileScale + offset, s.plotWidth);
            const double x1 = margin + std::min((along + e.toDistance) * s.profileScale + offset, s.plotWidth);
            if (!(x1 > x0 - 0.05) || !std::isfinite(x0) || !std::isfinite(x1)) continue;
            bandsDrawn += formatted("<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n", x0, panelTop,
                                    std::max(x1 - x0, 0.3), curvatureHeight, bandColours[e.type]);
            line += formatted("%s%.1f %.1fL%.1f %.1f", first ? "M" : "L", x0, middle - e.fromCurvature * scale, x1,
                              middle - e.toCurvature * scale);
            first = false;
        }
        along += g.horizontalLength;
    }
    out += bandsDrawn;
    out += formatted("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n", margin,
                     middle, margin + s.plotWidth, middle);
    out += "<path fill=\"none\" stroke=\"#2c7bb6\" stroke-width=\"1.5\" d=\"" + line + "\"/>\n";
    if (largest > 0) {
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">R %.0f left</text>\n", margin + 4, panelTop + 12,
                         1 / largest);
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">R %.0f right</text>\n", margin + 4,
                         panelTop + curvatureHeight - 4, 1 / largest);
    }
    if (elements > elementsDrawnAtMost)
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">the first %zu of %zu elements drawn (see the report)</text>\n",
                         margin, panelTop + curvatureHeight + 16, elementsDrawnAtMost, elements);
    return out;
}

std::string SvgDrawer::finish() {
    State& s = *state_;
    const TrackSummary& summary = s.summary;
    const double width = margin + s.plotWidth + 40 + panelWidth;
    const double legendTop = top + s.mapHeight + 40;
    const double curvatureTop = s.profileTop + profileHeight + 50;
    const double height = curvatureTop + curvatureHeight + 60;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += formatted("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
                     "font-size=\"13\">\n", width, height);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += formatted("<text x=\"%.0f\" y=\"32\" font-size=\"20\">", margin) + escapeXml(escapeControls(validUtf8(s.title))) +
           formatted(" \xE2\x80\x94 %llu records, %zu segments, %zu gaps</text>\n",
                     static_cast<unsigned long long>(summary.records), summary.segments.size(), summary.gaps.size());
    if (summary.records == 0) return out + "<text x=\"40\" y=\"100\">no records</text>\n</svg>\n";

    // Flagged stretches as wide halos under the track.
    const char* const flagColours[] = {steepColour, tightColour};
    out += "<g fill=\"none\" stroke-width=\"9\" stroke-linejoin=\"round\" stroke-linecap=\"round\" opacity=\"0.45\">\n";
    for (int f = 0; f < 2; ++f)
        if (!s.mapFlags.path(f).empty())
            out += formatted("<path stroke=\"%s\" d=\"", flagColours[f]) + s.mapFlags.path(f) + "\"/>\n";
    out += "</g>\n";
    if (!s.records.path(0).empty())
        out += "<path fill=\"none\" stroke=\"#b8b8b8\" stroke-width=\"1\" d=\"" + s.records.path(0) + "\"/>\n";
    out += "<g fill=\"none\" stroke-width=\"2.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    for (int b = 0; b < bands; ++b)
        if (!s.track.path(b).empty()) out += formatted("<path stroke=\"%s\" d=\"", heightColours[b]) + s.track.path(b) + "\"/>\n";
    out += "</g>\n";

    // Gaps dashed, then the markers; the labels go where the track is not.
    std::vector<Label> labels;
    if (!s.gapEnds.empty()) {
        out += "<g stroke=\"#777777\" stroke-width=\"1.5\" stroke-dasharray=\"6 5\">\n";
        for (std::size_t g = 0; g + 1 < s.gapEnds.size(); g += 2) {
            const auto [x1, y1] = s.gapEnds[g];
            const auto [x2, y2] = s.gapEnds[g + 1];
            out += formatted("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x1, y1, x2, y2);
            s.mapGrid.markLine(s.mapGrid.column(x1), s.mapGrid.row(y1), s.mapGrid.column(x2), s.mapGrid.row(y2));
            if (g / 2 < labelledAtMost) labels.push_back({(x1 + x2) / 2, (y1 + y2) / 2, formatted("g%zu", g / 2 + 1), "#555555"});
        }
        out += "</g>\n";
    }
    for (std::size_t i = 0; i < s.segmentStarts.size(); ++i) {
        const auto [x, y] = s.segmentStarts[i];
        out += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"#1a9641\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n", x, y);
        s.mapGrid.markBox(x - 5, y - 5, 10, 10);
        if (i < labelledAtMost) labels.push_back({x, y, formatted("%zu", i + 1), "#1a9641"});
    }
    const double endX = s.px(s.last.x), endY = s.py(s.last.y);
    out += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n",
                     endX - 5, endY - 5);
    s.mapGrid.markBox(endX - 5, endY - 5, 10, 10);
    labels.push_back({endX, endY, "end", "#000000"});
    // Each arc labelled with its radius, as many as the labels allow.
    for (const SegmentSummary& g : summary.segments)
        for (const Element& e : g.alignment)
            if (e.type == Element::arc && labels.size() < 3 * labelledAtMost)
                labels.push_back({s.px(e.midX), s.py(e.midY), formatted("R %.0f", 1 / std::fabs(e.fromCurvature)), "#2c7bb6"});

    std::string leaders, texts;
    for (const Label& label : labels) {
        const double boxWidth = 7.5 * static_cast<double>(label.text.size()) + 4, boxHeight = 15;
        bool placed = false;
        for (double radius : {12.0, 20.0, 30.0, 44.0, 60.0, 80.0}) {
            for (int step = 0; step < 16 && !placed; ++step) {
                const double angle = -pi / 4 + step * pi / 8;
                const double cx = label.anchorX + radius * std::cos(angle), cy = label.anchorY - radius * std::sin(angle);
                const double x = cx - boxWidth / 2, y = cy - boxHeight / 2;
                if (!s.mapGrid.boxFree(x, y, boxWidth, boxHeight)) continue;
                s.mapGrid.markBox(x, y, boxWidth, boxHeight);
                if (radius > 12)
                    leaders += formatted("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", label.anchorX,
                                         label.anchorY, cx, cy);
                texts += formatted("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" text-anchor=\"middle\">", cx, y + 12, label.colour) +
                         escapeXml(label.text) + "</text>\n";
                placed = true;
            }
            if (placed) break;
        }
    }
    if (!leaders.empty()) out += "<g stroke=\"#999999\" stroke-width=\"0.8\">\n" + leaders + "</g>\n";
    out += texts;

    // Beside the map: the segments and the gaps, with their lines and lengths.
    const double panelX = margin + s.plotWidth + 40;
    double rowY = top + 10;
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">segments</text>\n", panelX, rowY);
    for (std::size_t i = 0; i < summary.segments.size() && i < tableRows; ++i) {
        const SegmentSummary& g = summary.segments[i];
        rowY += 17;
        out += formatted("<text x=\"%.0f\" y=\"%.0f\">%zu: lines %llu-%llu, %s</text>\n", panelX, rowY, g.index,
                         static_cast<unsigned long long>(g.firstLine), static_cast<unsigned long long>(g.lastLine),
                         metres(g.length).c_str());
    }
    if (summary.segments.size() > tableRows)
        out += formatted("<text x=\"%.0f\" y=\"%.0f\">... and %zu more (see the report)</text>\n", panelX, rowY += 17,
                         summary.segments.size() - tableRows);
    if (!summary.gaps.empty()) {
        rowY += 30;
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">gaps (%s)</text>\n", panelX, rowY,
                         s.options.gap.automatic ? "auto" : formatted("over %g m", s.options.gap.metres).c_str());
        for (std::size_t i = 0; i < summary.gaps.size() && i < tableRows; ++i) {
            const Gap& g = summary.gaps[i];
            rowY += 17;
            out += formatted("<text x=\"%.0f\" y=\"%.0f\">g%zu: %s, lines %llu-%llu</text>\n", panelX, rowY, i + 1,
                             metres(g.distance).c_str(), static_cast<unsigned long long>(g.fromLine),
                             static_cast<unsigned long long>(g.toLine));
        }
        if (summary.gaps.size() > tableRows)
            out += formatted("<text x=\"%.0f\" y=\"%.0f\">... and %zu more (see the report)</text>\n", panelX, rowY += 17,
                             summary.gaps.size() - tableRows);
    }

    // Legend: the height at every band boundary, what the marks mean, and a scale bar.
    constexpr double bandWidth = 60;
    out += formatted("<text x=\"%.0f\" y=\"%.0f\">height (z, metres)</text>\n", margin, legendTop - 8);
    for (int b = 0; b < bands; ++b)
        out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"12\" fill=\"%s\"/>\n", margin + bandWidth * b,
                         legendTop, bandWidth, heightColours[b]);
    for (int b = 0; b <= bands; ++b) {
        const double z = summary.minZ + (summary.maxZ / bands - summary.minZ / bands) * b;
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" font-size=\"11\">%.1f</text>\n",
                         margin + bandWidth * b, legendTop + 26, z);
    }
    double keyX = margin + bandWidth * bands + 30;
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" fill=\"#777777\">- - gap</text>\n", keyX, legendTop + 10);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" fill=\"#999999\">grey: the records; coloured: the route measured</text>\n",
                     keyX, legendTop + 28);
    if (s.options.maxGrade)
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\">steeper than %g %%</text>\n", keyX += 70, legendTop + 10,
                         steepColour, *s.options.maxGrade);
    if (s.options.minRadius)
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\">radius under %g m</text>\n", keyX += 140, legendTop + 10,
                         tightColour, *s.options.minRadius);
    const double barUnits = roundLength(200 / s.scale);
    const double barX = margin + s.plotWidth - barUnits * s.scale;
    out += formatted("<path d=\"M%.1f %.0f v8 h%.1f v-8\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n", barX,
                     legendTop + 40, barUnits * s.scale);
    out += formatted("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g m</text>\n", barX + barUnits * s.scale / 2,
                     legendTop + 66, barUnits);

    // The height profile: height against horizontal distance along the track.
    out += formatted("<text x=\"%.0f\" y=\"%.0f\">height along the track (segments in order, a break at each gap)</text>\n",
                     margin, s.profileTop - 10);
    out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f6f6f6\" stroke=\"#cccccc\"/>\n", margin,
                     s.profileTop, s.plotWidth, profileHeight);
    out += "<g fill=\"none\" stroke-width=\"9\" stroke-linejoin=\"round\" stroke-linecap=\"round\" opacity=\"0.45\">\n";
    for (int f = 0; f < 2; ++f)
        if (!s.profileFlags.path(f).empty())
            out += formatted("<path stroke=\"%s\" d=\"", flagColours[f]) + s.profileFlags.path(f) + "\"/>\n";
    out += "</g>\n";
    if (!s.profile.path(0).empty())
        out += "<path fill=\"none\" stroke=\"#333333\" stroke-width=\"1.5\" d=\"" + s.profile.path(0) + "\"/>\n";
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"11\">%.1f</text>\n", margin - 4,
                     s.profileTop + 10, summary.maxZ);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"11\">%.1f</text>\n", margin - 4,
                     s.profileTop + profileHeight, summary.minZ);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">0 m</text>\n", margin, s.profileTop + profileHeight + 16);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"11\">%s (horizontal)</text>\n",
                     margin + s.plotWidth, s.profileTop + profileHeight + 16, metres(s.along).c_str());
    out += drawCurvature(s, curvatureTop);
    return out + "</svg>\n";
}
