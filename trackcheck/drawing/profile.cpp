// The profile and the curvature, each a line over a panel with the flagged stretches as bars above it.
#include "trackcheck/drawing/profile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/svg_writer.h"

namespace drawing {

namespace {

// The columns of one kind of flagged stretch as bars 6 px high at y.
std::string flagBars(const Layout& l, const Sketch& s, int kind, double y) {
    std::string bars;
    const std::vector<bool>& flagged = s.flagged[kind];
    for (std::size_t c = 0; c < l.profileColumns; ++c)
        if (flagged[c] && (c == 0 || !flagged[c - 1])) {
            std::size_t end = c;
            while (end + 1 < l.profileColumns && flagged[end + 1]) ++end;
            bars += element("rect", {{"x", whole(margin + static_cast<double>(c))}, {"y", whole(y)},
                                     {"width", whole(static_cast<double>(end - c + 1))}, {"height", "6"}});
        }
    return bars;
}

// A panel's title above it and its light box.
std::string panelFrame(const Layout& l, double panelTop, double height, double titleAbove, const std::string& title) {
    return element("text", {{"x", whole(margin)}, {"y", whole(panelTop - titleAbove)}}, title) +
           element("rect", {{"x", whole(margin)}, {"y", whole(panelTop)}, {"width", whole(l.plotWidth)}, {"height", whole(height)},
                            {"fill", "#f6f6f6"}, {"stroke", "#cccccc"}});
}

// A line through the middle of each column's heights, so a steady climb reads as a line,
// with the column's whole range drawn where it is wider than the line (a zigzag reads as
// a band); columns of different segments are never joined.
std::string profileLine(const Layout& l, const Sketch& s) {
    std::string profile;
    for (std::size_t c = 0; c < l.profileColumns; ++c) {
        if (!(s.low[c] <= s.high[c])) continue;
        const double x = margin + static_cast<double>(c) + 0.5, middle = (s.low[c] + s.high[c]) / 2;
        const bool joined = c > 0 && s.low[c - 1] <= s.high[c - 1] && s.columnSegment[c - 1] == s.columnSegment[c];
        profile += formatted("%s%.1f %.1f", joined ? "L" : "M", x, middle);
        if (s.high[c] - s.low[c] > 1.5) profile += formatted("M%.1f %.1fV%.1fM%.1f %.1f", x, s.low[c], s.high[c], x, middle);
    }
    return element("path", {{"fill", "none"}, {"stroke", "#333333"}, {"stroke-width", "1.5"}, {"stroke-linejoin", "round"},
                            {"d", profile}});
}

// The steep stretches' figures at their worst, kept clear of the profile's own line.
std::string profileFigures(const Layout& l, const Sketch& s) {
    const TrackSummary& summary = l.summary;
    CellGrid profileLabels(margin, l.profileTop, l.plotWidth, profileHeight);
    std::vector<Label> figures;
    for (std::size_t i = 0; i < summary.steepStretches.size() && i < labelledAtMost; ++i) {
        const Stretch& st = summary.steepStretches[i];
        if (st.segment > l.profileStart.size()) continue;
        const double x = margin + std::min(l.profileStart[st.segment - 1] + st.worstAt.along * l.profileScale, l.plotWidth);
        figures.push_back({x, l.profileY(st.worstAt.z), formatted("%+.1f %%", st.worst), flagTextColours[0]});
    }
    // The profile's own line is kept clear, so its cells are taken first.
    for (std::size_t c = 0; c < l.profileColumns; ++c)
        if (s.low[c] <= s.high[c]) profileLabels.markBox(margin + static_cast<double>(c), s.low[c] - 2, 1, s.high[c] - s.low[c] + 4);
    return placeLabels(profileLabels, figures, l.textSize);
}

// The curvature as a line over a band for each element, the first elementsDrawnAtMost of them.
// A line through many points, at most the lowest and the highest of each pixel's column, so
// that it stays bounded by its canvas whatever the number of elements.
class ColumnLine {
public:
    explicit ColumnLine(std::string& out) : out_(out) {}
    void moveTo(double x, double y) {
        flush();
        start_ = true;
        add(x, y);
    }
    void add(double x, double y) {
        const double column = std::floor(x);
        if (column != column_) flush(), column_ = column, low_ = high_ = {x, y}, lowAt_ = highAt_ = 0, count_ = 0;
        if (y < low_.second) low_ = {x, y}, lowAt_ = count_;
        if (y > high_.second) high_ = {x, y}, highAt_ = count_;
        ++count_;
    }
    void flush() {
        if (count_ == 0) return;
        // in the order they came where they share their x: a straight's end before the arc's start
        const bool lowFirst = low_.first < high_.first || (low_.first == high_.first && lowAt_ <= highAt_);
        point(lowFirst ? low_ : high_);
        if (low_ != high_) point(lowFirst ? high_ : low_);
        count_ = 0, column_ = NAN;
    }

private:
    void point(const std::pair<double, double>& p) {
        out_ += formatted("%s%.1f %.1f", start_ ? "M" : "L", p.first, p.second);
        start_ = false;
    }
    std::string& out_;
    double column_ = NAN;
    std::pair<double, double> low_, high_;
    std::size_t lowAt_ = 0, highAt_ = 0;  // which point of the column each was
    std::size_t count_ = 0;
    bool start_ = true;
};

void curvatureBands(const Layout& l, double panelTop, double scale, std::string& bandsDrawn, std::string& line) {
    const double middle = panelTop + curvatureHeight / 2;
    const char* const bandColours[] = {"#e0e0e0", "#ffe9a8", "#cfe3f3"};
    std::size_t drawn = 0;
    // Bands narrower than a few pixels are drawn together, in the colour of the longest of them,
    // so that the drawing stays bounded by its canvas, whatever the number of elements.
    constexpr double narrowestBand = 4;
    double bandFrom = 0, bandTo = 0, longest = -1;
    int bandType = 0;
    auto flush = [&] {
        if (longest < 0) return;
        bandsDrawn += element("rect", {{"x", tenths(bandFrom)}, {"y", whole(panelTop)}, {"width", tenths(std::max(bandTo - bandFrom, 0.3))},
                                       {"height", whole(curvatureHeight)}, {"fill", bandColours[bandType]}});
        longest = -1;
    };
    ColumnLine curve(line);
    for (std::size_t i = 0; i < l.summary.segments.size(); ++i) {
        const SegmentSummary& g = l.summary.segments[i];
        const double offset = l.profileStart[i];
        bool first = true;
        flush();
        for (const Element& e : g.alignment) {
            if (drawn++ >= elementsDrawnAtMost) break;
            const double x0 = margin + std::min(e.fromDistance * l.profileScale + offset, l.plotWidth);
            const double x1 = margin + std::min(e.toDistance * l.profileScale + offset, l.plotWidth);
            if (!(x1 > x0 - 0.05) || !std::isfinite(x0) || !std::isfinite(x1)) continue;
            if (longest < 0) bandFrom = x0;
            bandTo = x1;
            if (x1 - x0 > longest) longest = x1 - x0, bandType = e.type;
            if (bandTo - bandFrom >= narrowestBand) flush();
            if (first) curve.moveTo(x0, middle - e.fromCurvature * scale);
            else curve.add(x0, middle - e.fromCurvature * scale);
            curve.add(x1, middle - e.toCurvature * scale);
            first = false;
        }
    }
    curve.flush();
    flush();
}

}  // namespace

std::string drawProfile(const Layout& l, const Sketch& s) {
    const TrackSummary& summary = l.summary;
    std::string out = panelFrame(l, l.profileTop, profileHeight, 26,
                                 "height along the track (segments in order, a break at each gap)");
    // The steep stretches as a bar along the top (the tight ones are the curvature panel's).
    const std::string steepBars = flagBars(l, s, 0, l.profileTop - 9);
    if (!steepBars.empty()) out += group({{"fill", flagColours[0]}}, steepBars);
    out += profileLine(l, s);
    out += profileFigures(l, s);
    const std::string font = l.fontSize(12);
    out += element("text", {{"x", whole(margin - 4)}, {"y", whole(l.profileTop + 12)}, {"text-anchor", "end"}, {"font-size", font}},
                   formatted("%.1f", summary.maxZ));
    out += element("text", {{"x", whole(margin - 4)}, {"y", whole(l.profileTop + profileHeight)}, {"text-anchor", "end"},
                            {"font-size", font}}, formatted("%.1f", summary.minZ));
    out += element("text", {{"x", whole(margin)}, {"y", whole(l.profileTop + profileHeight + 18)}, {"font-size", font}}, "0 m");
    out += element("text", {{"x", whole(margin + l.plotWidth)}, {"y", whole(l.profileTop + profileHeight + 18)},
                            {"text-anchor", "end"}, {"font-size", font}}, metres(s.along) + " (horizontal)");
    return out;
}

std::string drawCurvature(const Layout& l, const Sketch& s, double panelTop) {
    double largest = 0;
    std::size_t elements = 0;
    for (const SegmentSummary& g : l.summary.segments)
        for (const Element& e : g.alignment) {
            largest = std::max({largest, std::fabs(e.fromCurvature), std::fabs(e.toCurvature)});
            ++elements;
        }
    std::string out = panelFrame(l, panelTop, curvatureHeight, 17,
                                 "curvature along the track (1/radius, left up): bands grey straight, yellow transition, blue arc");
    if (elements == 0) return out;
    const double middle = panelTop + curvatureHeight / 2;
    const double scale = largest > 0 ? (curvatureHeight / 2 - 8) / largest : 0;
    std::string bandsDrawn, line;
    curvatureBands(l, panelTop, scale, bandsDrawn, line);
    out += bandsDrawn;
    const std::string tightBars = flagBars(l, s, 1, panelTop - 8);
    if (!tightBars.empty()) out += group({{"fill", flagColours[1]}}, tightBars);
    out += element("line", {{"x1", whole(margin)}, {"y1", tenths(middle)}, {"x2", whole(margin + l.plotWidth)}, {"y2", tenths(middle)},
                            {"stroke", "#999999"}, {"stroke-width", "0.8"}});
    out += element("path", {{"fill", "none"}, {"stroke", "#2c7bb6"}, {"stroke-width", "1.5"}, {"d", line}});
    const std::string font = l.fontSize(12);
    if (largest > 0) {
        out += element("text", {{"x", whole(margin + 4)}, {"y", whole(panelTop + 14)}, {"font-size", font}},
                       formatted("R %.0f left", 1 / largest));
        out += element("text", {{"x", whole(margin + 4)}, {"y", whole(panelTop + curvatureHeight - 4)}, {"font-size", font}},
                       formatted("R %.0f right", 1 / largest));
    }
    if (elements > elementsDrawnAtMost)
        out += element("text", {{"x", whole(margin)}, {"y", whole(panelTop + curvatureHeight + 18)}, {"font-size", font}},
                       formatted("the first %zu of %zu elements drawn (see the report)", elementsDrawnAtMost, elements));
    return out;
}

}  // namespace drawing
