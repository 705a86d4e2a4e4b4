// The layout: the panels side by side, the scales of the map and the profile, and the room
// the legend takes at its longest, above the profile.
#include "trackcheck/drawing/layout.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/drawing/canvas.h"
#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/tables.h"

namespace drawing {

namespace {

// Segments split at each jump longer than half the whole extent, one panel a run of them,
// when every segment and gap is known and the panels are few; else one panel for all.
std::vector<Panel> layPanels(const TrackSummary& s) {
    std::vector<Panel> panels;
    const double extent = std::max(s.maxX / 2 - s.minX / 2, s.maxY / 2 - s.minY / 2) * 2;
    const bool allKnown = s.segments.size() == s.segmentCount && s.gaps.size() == s.gapCount;
    if (allKnown && s.segments.size() > 1 && s.gaps.size() + 1 == s.segments.size()) {
        for (std::size_t i = 0; i < s.segments.size(); ++i) {
            const SegmentSummary& g = s.segments[i];
            if (i == 0 || s.gaps[i - 1].distance > jumpForPanels * extent) {
                panels.push_back({g.index, g.minX, g.maxX, g.minY, g.maxY});
                continue;
            }
            Panel& p = panels.back();
            p.minX = std::min(p.minX, g.minX), p.maxX = std::max(p.maxX, g.maxX);
            p.minY = std::min(p.minY, g.minY), p.maxY = std::max(p.maxY, g.maxY);
        }
    }
    if (panels.size() < 2 || panels.size() > panelsAtMost) panels = {{1, s.minX, s.maxX, s.minY, s.maxY}};
    // Side by side, each as large as its share of the width allows.
    const double n = static_cast<double>(panels.size());
    const double share = (mapSize - panelGutter * (n - 1)) / n;
    double left = margin;
    for (Panel& p : panels) {
        const double halfX = std::max(p.maxX / 2 - p.minX / 2, 1e-12), halfY = std::max(p.maxY / 2 - p.minY / 2, 1e-12);
        p.scale = std::min(share / 2 / halfX, mapSize / 2 / halfY);
        p.width = std::max(halfX * p.scale * 2, 1.0);
        p.height = std::max(halfY * p.scale * 2, 1.0);
        p.left = left;
        left += (panels.size() == 1 ? p.width : share) + panelGutter;
    }
    return panels;
}

}  // namespace

Layout::Layout(const std::string& title, const TrackSummary& s, const TrackOptions& o)
    : title(title), summary(s), options(o), panels(layPanels(s)),
      mapWidth(panels.back().left + panels.back().width - margin),
      mapHeight(std::max_element(panels.begin(), panels.end(), [](const Panel& a, const Panel& b) {
                    return a.height < b.height;
                })->height),
      plotWidth(std::max(mapWidth, mapSize)),
      width(margin + plotWidth + 40 + panelWidth),
      textSize(std::ceil(smallestShownText * width / 1000 * 10) / 10),
      profileColumns(static_cast<std::size_t>(plotWidth)) {
    const double breaks = static_cast<double>(s.gapCount);
    gapBreak = breaks > 0 ? std::min(10.0, plotWidth * 0.1 / breaks) : 0;
    const double horizontal = s.totalHorizontalLength;
    profileScale = horizontal > 0 && std::isfinite(horizontal) ? (plotWidth - gapBreak * breaks) / horizontal : 0;
    const double halfSpanZ = s.maxZ / 2 - s.minZ / 2;
    heightScale = halfSpanZ > 0 ? (profileHeight - 10) / 2 / halfSpanZ : 0;
    // Where each kept segment starts on the profile, for the labels of its stretches.
    double offset = 0;
    for (const SegmentSummary& g : s.segments) {
        profileStart.push_back(offset);
        offset += g.horizontalLength * profileScale + gapBreak;
    }
    const double largest = std::max_element(panels.begin(), panels.end(), [](const Panel& a, const Panel& b) {
                               return a.scale < b.scale;
                           })->scale;
    markStep = roundLengthAbove(distanceMarkPixels / largest);
    // Room for the legend at its longest, then the profile.
    const int lines = legendLines(*this, legendKeys(*this, MapShows{}));
    profileTop = top + mapHeight + legendBelowMap + legendKeysBelow + (lines - 1) * (legendKeySize(*this) + legendLineGap) + 62;
}

const Panel& Layout::panelOf(std::size_t segment) const {
    std::size_t i = 0;
    while (i + 1 < panels.size() && panels[i + 1].firstSegment <= segment) ++i;
    return panels[i];
}

double Layout::px(const Panel& p, double x) const { return p.left + (x / 2 - p.minX / 2) * p.scale * 2; }

double Layout::py(const Panel& p, double y) const { return top + (p.maxY / 2 - y / 2) * p.scale * 2; }

double Layout::profileX(double along, double gapOffset) const {
    return margin + std::min(along * profileScale + gapOffset, plotWidth);
}

double Layout::profileY(double z) const {
    return profileTop + profileHeight - 5 - (z / 2 - summary.minZ / 2) * heightScale * 2;
}

int Layout::band(double z) const {
    const double span = summary.maxZ / 2 - summary.minZ / 2;
    if (!(span > 0)) return 0;
    return clampedIndex((z / 2 - summary.minZ / 2) / span * bands, bands - 1);
}

std::string Layout::fontSize(double size) const { return formatted("%g", std::max(size, textSize)); }

}  // namespace drawing
