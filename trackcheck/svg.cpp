// The SVG drawing of a track: the listener that gathers the walk on the layout, and the
// drawing assembled from the map, the tables, the legend, the profile and the curvature.
#include "trackcheck/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "trackcheck/drawing/layout.h"
#include "trackcheck/drawing/map.h"
#include "trackcheck/drawing/profile.h"
#include "trackcheck/drawing/sketch.h"
#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/svg_writer.h"
#include "trackcheck/drawing/tables.h"
#include "trackcheck/text.h"

using namespace drawing;

SvgDrawer::SvgDrawer(const std::string& title, const TrackSummary& summary, const TrackOptions& options)
    : layout_(std::make_unique<const Layout>(title, summary, options)), sketch_(std::make_unique<Sketch>(*layout_)) {}

SvgDrawer::~SvgDrawer() = default;

void SvgDrawer::badLine(std::uint64_t line, const std::string& problem) {
    Sketch& s = *sketch_;
    if (problem.find("cut off") != std::string::npos) ++s.cutLines;
    if (s.badLinesSeen.size() < badLinesNoted) s.badLinesSeen.push_back(formatted("line %llu: ", static_cast<unsigned long long>(line)) + problem);
}

void SvgDrawer::segmentStart(std::size_t segment) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    if (s.havePoint && s.segmentEnds.size() < startsMarkedAtMost)
        s.segmentEnds.push_back({l.px(*s.panel, s.last.x), l.py(*s.panel, s.last.y)});
    s.segment = segment;
    s.track.stop();
    s.records.stop();
    s.mapFlags.stop();
    if (s.gapBefore) s.gapOffset += l.gapBreak;
    s.fair.stop();
}

void SvgDrawer::fairPoint(const TrackPoint& p) {
    Sketch& s = *sketch_;
    if (s.panel != nullptr) s.fair.lineTo(layout_->px(*s.panel, p.x), layout_->py(*s.panel, p.y), 0);
}

void SvgDrawer::point(const TrackPoint& p) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    const Panel& panel = l.panelOf(s.segment);
    const double x = l.px(panel, p.x), y = l.py(panel, p.y);
    if (s.segmentsSeen < s.segment) {
        if (s.havePoint && s.gapBefore && s.gapsDrawn.size() < gapsDrawnAtMost)
            s.gapsDrawn.push_back({l.px(*s.panel, s.last.x), l.py(*s.panel, s.last.y), x, y, s.panel == &panel});
        if (s.segmentStarts.size() < startsMarkedAtMost) s.segmentStarts.push_back({x, y});
        ++s.segmentsSeen;
        s.haveRoute = false;
        s.gapBefore = false;
    }
    s.panel = &panel;
    s.records.lineTo(x, y, 0);
    s.last = p;
    s.havePoint = true;
}

void SvgDrawer::gap(const Gap&) { sketch_->gapBefore = true; }

void SvgDrawer::event(const TrackEvent& e) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    if (s.eventsDrawn.size() >= labelledAtMost) return;
    const Panel& panel = l.panelOf(std::max<std::size_t>(e.segment, 1));
    s.eventsDrawn.push_back({l.px(panel, e.at.x), l.py(panel, e.at.y), e.kind, e.figure});
}

void SvgDrawer::cutRecord(const TrackPoint& p) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    const Panel& panel = s.panel != nullptr ? *s.panel : l.panels.front();
    // Only within the map: the extent is the records kept.
    if (!(p.x >= panel.minX && p.x <= panel.maxX && p.y >= panel.minY && p.y <= panel.maxY)) return s.cutRecords.stop();
    s.cutRecords.lineTo(l.px(panel, p.x), l.py(panel, p.y), 0);
}

namespace {

// A distance mark wherever the route passes a round distance along the whole track,
// as the profile measures it, so that no two marks bear one figure.
void markDistances(const Layout& l, Sketch& s, const Panel& panel, const TrackPoint& p) {
    const double step = std::hypot(p.x - s.lastRoute.x, p.y - s.lastRoute.y);
    const double before = s.along;
    s.along += step;
    for (int k = 0; s.nextMark <= s.along && k < 1000; ++k, s.nextMark += l.markStep)
        if (s.marks.size() < marksAtMost && step > 0) {
            const double t = (s.nextMark - before) / step;
            s.marks.push_back({l.px(panel, s.lastRoute.x + t * (p.x - s.lastRoute.x)),
                               l.py(panel, s.lastRoute.y + t * (p.y - s.lastRoute.y)), s.nextMark});
        }
}

// The profile's columns from the one after the point before up to this point's, on a track
// shorter than the profile's pixels: their heights and flags.
void fillProfileColumns(const Layout& l, Sketch& s, const TrackPoint& p, bool firstOfSegment, bool steep, bool tight) {
    const double profileX = l.profileX(s.along, s.gapOffset), profileY = l.profileY(p.z);
    const std::size_t column = static_cast<std::size_t>(clampedIndex(profileX - margin, static_cast<int>(l.profileColumns) - 1));
    const std::size_t from = firstOfSegment || column <= s.lastColumn ? column : s.lastColumn + 1;
    for (std::size_t c = from; c <= column; ++c) {
        if (s.columnSegment[c] == 0) s.columnSegment[c] = s.segment;
        if (s.columnSegment[c] != s.segment) continue;  // the end of the segment before has it
        const double t = column > s.lastColumn && !firstOfSegment ? static_cast<double>(c - s.lastColumn) / static_cast<double>(column - s.lastColumn) : 1;
        const double y = s.lastProfileY + t * (profileY - s.lastProfileY);
        s.low[c] = std::min(s.low[c], c == column ? profileY : y);
        s.high[c] = std::max(s.high[c], c == column ? profileY : y);
        if (steep && (c == column || s.lastSteep)) s.flagged[0][c] = true;
        if (tight && (c == column || s.lastTight)) s.flagged[1][c] = true;
    }
    s.lastColumn = column;
    s.lastProfileY = profileY;
}

}  // namespace

void SvgDrawer::routePoint(const TrackPoint& p) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    const Panel& panel = *s.panel;
    const double x = l.px(panel, p.x), y = l.py(panel, p.y);
    const bool firstOfSegment = !s.haveRoute;
    if (!firstOfSegment) markDistances(l, s, panel, p);
    s.track.lineTo(x, y, l.band(p.z));
    const bool steep = s.steep.inside(p.line), tight = s.tight.inside(p.line);
    fillProfileColumns(l, s, p, firstOfSegment, steep, tight);
    if (!steep && !tight) {
        s.mapFlags.stop();
    } else {
        const int colour = steep ? 0 : 1;
        if (firstOfSegment || !(s.lastSteep || s.lastTight))
            s.mapFlags.start(x, y);
        else
            s.mapFlags.lineTo(x, y, colour);
    }
    s.lastSteep = steep, s.lastTight = tight;
    s.lastRoute = p;
    s.haveRoute = true;
}

void SvgDrawer::addConnection(const std::vector<EndPoint>& points) {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    if (points.size() < 2 || s.connections.size() > connectionsDrawnAtMost * 64) return;
    const EndPoint& first = points.front();
    const Panel* panel = &l.panels.front();
    for (const Panel& p : l.panels)
        if (first.x >= p.minX && first.x <= p.maxX && first.y >= p.minY && first.y <= p.maxY) panel = &p;
    for (std::size_t i = 0; i < points.size(); ++i)
        s.connections += formatted("%s%.1f %.1f", i ? "L" : "M", l.px(*panel, points[i].x), l.py(*panel, points[i].y));
}

std::string SvgDrawer::finish() {
    const Layout& l = *layout_;
    Sketch& s = *sketch_;
    const TrackSummary& summary = l.summary;
    if (s.havePoint && s.segmentEnds.size() < startsMarkedAtMost)
        s.segmentEnds.push_back({l.px(*s.panel, s.last.x), l.py(*s.panel, s.last.y)});
    const double legendTop = top + l.mapHeight + legendBelowMap;
    const double curvatureTop = l.profileTop + profileHeight + 54;
    double height = curvatureTop + curvatureHeight + 60;
    // The head comes last, once the side table's length is known, for the canvas to hold it.
    auto head = [&] {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
               openTag("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"viewBox", formatted("0 0 %.0f %.0f", l.width, height)},
                               {"font-family", "sans-serif"}, {"font-size", l.fontSize(14)}});
    };
    std::string out = element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "#ffffff"}});
    out += element("text", {{"x", whole(margin)}, {"y", "34"}, {"font-size", "20"}},
                   escapeControls(validUtf8(l.title)) + " \xE2\x80\x94 " + counted(summary.records, "record") + ", " +
                       counted(summary.segmentCount, "segment") + ", " + counted(summary.gapCount, "gap"));
    if (summary.records == 0) return head() + out + element("text", {{"x", whole(margin)}, {"y", "100"}}, "no records") + "</svg>\n";
    const MapDrawn map = drawMap(l, s);
    out += map.svg;
    double tableBottom = 0;
    out += drawSideTable(l, s, map.unlabelled, tableBottom);
    height = std::max(height, tableBottom + 10);
    out += drawLegend(l, legendTop, map.shows);
    out += drawProfile(l, s);
    out += drawCurvature(l, s, curvatureTop);
    return head() + out + "</svg>\n";
}
