// The map's layers, drawn bottom up, and its labels, placed last so that they keep clear of all of it.
#include "trackcheck/rules.h"
#include "trackcheck/drawing/map.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "trackcheck/drawing/canvas.h"
#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/svg_writer.h"
#include "trackcheck/events.h"

namespace drawing {

namespace {

// Whether the records show beside the route anywhere: a cell of theirs with no cell of the
// route next to it (the route's line is a cell wide), in more than a few places.
bool recordsStrayFromRoute(const Sketch& s) {
    int seen = 0;
    for (int r = 0; r < s.recordsGrid.rows(); ++r)
        for (int c = 0; c < s.recordsGrid.columns(); ++c) {
            if (!s.recordsGrid.taken(c, r)) continue;
            const int mc = s.mapGrid.column(margin + (c + 0.5) * cellSize), mr = s.mapGrid.row(top + (r + 0.5) * cellSize);
            bool covered = false;
            for (int dr = -1; dr <= 1 && !covered; ++dr)
                for (int dc = -1; dc <= 1 && !covered; ++dc) covered = s.mapGrid.taken(mc + dc, mr + dr);
            if (!covered && ++seen >= 5) return true;
        }
    return false;
}

// The light grid of each panel, in game coordinates, with its lines labelled; the labels'
// room is taken, so that no other label lands on one.
std::string drawGrid(const Layout& l, Sketch& s) {
    std::string lines, labels;
    const double size = std::max(12.0, l.textSize);
    for (const Panel& p : l.panels) {
        const double step = roundLengthAbove(gridLinePixels / p.scale);
        if (!(step > 0) || !std::isfinite(step)) continue;
        const double right = p.left + p.width, bottom = top + p.height;
        for (double x = std::ceil(p.minX / step) * step, n = 0; x <= p.maxX && n < 40; x += step, ++n) {
            const double at = l.px(p, x);
            const std::string text = shortest(x + 0.0);  // + 0.0: never "-0"
            lines += formatted("M%.1f %.1fV%.1f", at, top - 6, bottom + 6);
            labels += element("text", {{"x", tenths(at)}, {"y", tenths(bottom + 20)}, {"text-anchor", "middle"}}, text);
            const double w = textWidth(text, size);
            s.mapGrid.markBox(at - w / 2, bottom + 20 - size, w, size + 3);
        }
        for (double y = std::ceil(p.minY / step) * step, n = 0; y <= p.maxY && n < 40; y += step, ++n) {
            const double at = l.py(p, y);
            const std::string text = shortest(y + 0.0);
            lines += formatted("M%.1f %.1fH%.1f", p.left - 6, at, right + 6);
            labels += element("text", {{"x", tenths(p.left + 3)}, {"y", tenths(at - 3)}}, text);
            s.mapGrid.markBox(p.left + 3, at - 3 - size, textWidth(text, size), size + 3);
        }
    }
    return element("path", {{"fill", "none"}, {"stroke", "#e4e4e4"}, {"stroke-width", "1"}, {"d", lines}}) +
           group({{"fill", "#8a8a8a"}, {"font-size", l.fontSize(12)}}, labels);
}

// Flagged stretches as a coloured outline under the track, which keeps its height colours,
// the records faint beneath it, and over it the fair track and --join's connections.
std::string drawLines(const Sketch& s) {
    std::string flags, track, out;
    for (int f = 0; f < 2; ++f)
        if (!s.mapFlags.path(f).empty()) flags += element("path", {{"stroke", flagColours[f]}, {"d", s.mapFlags.path(f)}});
    out += group({{"fill", "none"}, {"stroke-width", "10"}, {"stroke-linejoin", "round"}, {"stroke-linecap", "round"}}, flags);
    if (!s.records.path(0).empty())
        out += element("path", {{"fill", "none"}, {"stroke", "#9a9a9a"}, {"stroke-width", "1"}, {"d", s.records.path(0)}});
    for (int b = 0; b < bands; ++b)
        if (!s.track.path(b).empty()) track += element("path", {{"stroke", heightColours[b]}, {"d", s.track.path(b)}});
    out += group({{"fill", "none"}, {"stroke-width", "3"}, {"stroke-linejoin", "round"}, {"stroke-linecap", "round"}}, track);
    if (!s.fair.path(0).empty())
        out += element("path", {{"fill", "none"}, {"stroke", "#111111"}, {"stroke-width", "1.2"}, {"d", s.fair.path(0)}});
    if (!s.connections.empty())
        out += element("path", {{"class", "connection"}, {"fill", "none"}, {"stroke", connectionColour}, {"stroke-width", "3"},
                                {"d", s.connections}});
    return out;
}

std::string circle(double x, double y, const std::string& radius) {
    return element("circle", {{"cx", tenths(x)}, {"cy", tenths(y)}, {"r", radius}});
}

// Gaps dashed, a short one ringed so that it shows at any scale.
std::string drawGaps(Sketch& s, std::vector<Label>& labels, std::string& unlabelled) {
    if (s.gapsDrawn.empty()) return "";
    std::string dashes, rings;
    for (std::size_t g = 0; g < s.gapsDrawn.size(); ++g) {
        const Sketch::GapDrawn& d = s.gapsDrawn[g];
        const std::string name = formatted("g%zu", g + 1);
        if (d.samePanel) {
            dashes += element("line", {{"x1", tenths(d.x1)}, {"y1", tenths(d.y1)}, {"x2", tenths(d.x2)}, {"y2", tenths(d.y2)}});
            s.mapGrid.markLine(s.mapGrid.column(d.x1), s.mapGrid.row(d.y1), s.mapGrid.column(d.x2), s.mapGrid.row(d.y2));
            const double mx = (d.x1 + d.x2) / 2, my = (d.y1 + d.y2) / 2;
            const double length = std::hypot(d.x2 - d.x1, d.y2 - d.y1);
            if (length < 16) rings += circle(mx, my, tenths(length / 2 + 7));
            if (g < labelledAtMost) labels.push_back({mx, my, name, "#555555", &unlabelled});
        } else {
            rings += circle(d.x1, d.y1, "7") + circle(d.x2, d.y2, "7");
            if (g < labelledAtMost) {
                labels.push_back({d.x1, d.y1, name + " \xE2\x86\x92", "#555555", &unlabelled});
                labels.push_back({d.x2, d.y2, "\xE2\x86\x92 " + name, "#555555", &unlabelled});
            }
        }
    }
    return group({{"stroke", "#777777"}, {"stroke-width", "1.5"}, {"stroke-dasharray", "6 5"}}, dashes) +
           group({{"fill", "none"}, {"stroke", "#555555"}, {"stroke-width", "1.5"}}, rings);
}

// A jump between panels, marked and labelled in the gutter.
std::string drawPanelBreaks(const Layout& l, Sketch& s) {
    std::string out;
    for (std::size_t i = 1; i < l.panels.size(); ++i) {
        const Panel& p = l.panels[i];
        const std::size_t gap = p.firstSegment - 1;  // the gap before the panel's first segment
        const double x = p.left - panelGutter / 2, middle = top + l.mapHeight / 2;
        out += element("path", {{"d", formatted("M%.1f %.1fl6 8l-6 8M%.1f %.1fl6 8l-6 8", x - 6, middle - 8, x + 2, middle - 8)},
                                {"fill", "none"}, {"stroke", "#555555"}, {"stroke-width", "1.5"}});
        s.mapGrid.markBox(x - 32, middle - 10, 64, 60);  // the break and its labels
        if (gap >= 1 && gap <= l.summary.gaps.size())
            out += element("text", {{"x", tenths(x)}, {"y", tenths(middle + 28)}, {"text-anchor", "middle"}, {"fill", "#555555"}},
                           formatted("g%zu", gap)) +
                   element("text", {{"x", tenths(x)}, {"y", tenths(middle + 44)}, {"text-anchor", "middle"}, {"fill", "#555555"},
                                    {"font-size", l.fontSize(12)}}, metres(l.summary.gaps[gap - 1].distance));
    }
    return out;
}

// Each segment's end and start, the starts numbered.
std::string drawEnds(Sketch& s, std::vector<Label>& labels, std::string& unlabelled) {
    std::string out;
    for (const auto& [x, y] : s.segmentEnds) {
        out += element("rect", {{"x", tenths(x - 4)}, {"y", tenths(y - 4)}, {"width", "8"}, {"height", "8"}, {"fill", "#000000"},
                                {"stroke", "#ffffff"}, {"stroke-width", "1.5"}});
        s.mapGrid.markBox(x - 4, y - 4, 8, 8);
    }
    for (std::size_t i = 0; i < s.segmentStarts.size(); ++i) {
        const auto [x, y] = s.segmentStarts[i];
        out += element("circle", {{"cx", tenths(x)}, {"cy", tenths(y)}, {"r", "4.5"}, {"fill", "#1a9641"}, {"stroke", "#ffffff"},
                                  {"stroke-width", "1.5"}});
        s.mapGrid.markBox(x - 5, y - 5, 10, 10);
        if (i < labelledAtMost) labels.push_back({x, y, formatted("%zu", i + 1), "#1a9641", &unlabelled});
    }
    if (!s.segmentEnds.empty()) labels.push_back({s.segmentEnds.back().first, s.segmentEnds.back().second, "end", "#000000"});
    return out;
}

// Each flagged stretch with its figure at its worst, then each arc with its radius; an arc in
// a flagged stretch has that stretch's label, so each arc is labelled once. The arcs labelled.
std::size_t labelStretchesAndArcs(const Layout& l, std::vector<Label>& labels, std::string& unlabelled) {
    const TrackSummary& summary = l.summary;
    for (int f = 0; f < 2; ++f) {
        const std::vector<Stretch>& stretches = f == 0 ? summary.steepStretches : summary.tightStretches;
        for (std::size_t i = 0; i < stretches.size() && i < labelledAtMost; ++i) {
            const Stretch& st = stretches[i];
            const Panel& p = l.panelOf(st.segment);
            labels.push_back({l.px(p, st.worstAt.x), l.py(p, st.worstAt.y),
                              f == 0 ? formatted("%+.1f %%", st.worst) : formatted("R %.0f m", st.worst), flagTextColours[f],
                              &unlabelled});
        }
    }
    std::size_t arcs = 0;
    for (const SegmentSummary& g : summary.segments)
        for (const Element& e : g.alignment) {
            if (e.type != Element::arc || arcs >= 2 * labelledAtMost) continue;
            const bool flagged = std::any_of(summary.tightStretches.begin(), summary.tightStretches.end(), [&](const Stretch& st) {
                return st.segment == g.index && st.firstLine <= e.toLine && st.lastLine >= e.fromLine;
            });
            if (flagged) continue;
            ++arcs;
            const Panel& p = l.panelOf(g.index);
            labels.push_back({l.px(p, e.midX), l.py(p, e.midY), formatted("R %.0f", 1 / std::fabs(e.fromCurvature)), arcColour});
        }
    return arcs;
}

// With --fit, where the records lie farthest from the fair track.
std::string drawFarthest(const Layout& l, Sketch& s, std::vector<Label>& labels) {
    std::string farthest;
    for (const SegmentSummary& g : l.summary.segments)
        if (g.fit && std::isfinite(g.fit->largestOffset) && g.fit->largestOffset > 0 && g.index <= labelledAtMost) {
            const Panel& p = l.panelOf(g.index);
            const double x = l.px(p, g.fit->largestAtX), y = l.py(p, g.fit->largestAtY);
            farthest += element("path", {{"d", formatted("M%.1f %.1fl8 8m0 -8l-8 8", x - 4, y - 4)}});
            s.mapGrid.markBox(x - 4, y - 4, 8, 8);
            labels.push_back({x, y, formatted("%.2f m off", g.fit->largestOffset), farthestColour});
        }
    return farthest.empty() ? "" : group({{"fill", "none"}, {"stroke", farthestColour}, {"stroke-width", "2"}}, farthest);
}

std::string drawMarks(const Sketch& s, std::vector<Label>& labels) {
    std::string marks;
    for (const Sketch::Mark& m : s.marks) {
        marks += circle(m.x, m.y, "2.2");
        labels.push_back({m.x, m.y, formatted("%g m", m.along), markColour});
    }
    return group({{"fill", "#333333"}}, marks);
}

// Each event as an orange diamond with its kind and size beside it, and the records --cut left
// out faint and dotted, so that the player sees what went.
std::string drawEvents(const Sketch& s, std::vector<Label>& labels) {
    std::string out;
    if (!s.cutRecords.path(0).empty())
        out += element("path", {{"fill", "none"}, {"stroke", "#d0d0d0"}, {"stroke-width", "1"}, {"stroke-dasharray", "2 3"},
                                {"d", s.cutRecords.path(0)}});
    std::string diamonds;
    for (const Sketch::EventDrawn& e : s.eventsDrawn) {
        diamonds += element("path", {{"d", formatted("M%.1f %.1fl6 6l-6 6l-6 -6z", e.x, e.y - 6)}});
        const bool height = e.kind == EventKind::fall || e.kind == EventKind::jump || e.kind == EventKind::climbInPlace;
        labels.push_back({e.x, e.y, height ? formatted("%s %+.1f m", eventName(e.kind), e.figure) : eventName(e.kind), "#b35806"});
    }
    if (!diamonds.empty()) out += group({{"fill", "#f1a340"}, {"stroke", "#b35806"}, {"stroke-width", "1.2"}}, diamonds);
    return out;
}

}  // namespace

MapDrawn drawMap(const Layout& l, Sketch& s) {
    MapDrawn map;
    map.shows.records = recordsStrayFromRoute(s);
    map.svg = drawGrid(l, s) + drawLines(s);
    std::vector<Label> labels;
    map.svg += drawGaps(s, labels, map.unlabelled.gaps);
    map.svg += drawPanelBreaks(l, s);
    map.svg += drawEnds(s, labels, map.unlabelled.starts);
    map.shows.arcs = labelStretchesAndArcs(l, labels, map.unlabelled.flags) > 0;
    const std::string farthest = drawFarthest(l, s, labels);
    map.shows.farthest = !farthest.empty();
    map.shows.connections = !s.connections.empty();
    map.svg += farthest;
    map.svg += drawMarks(s, labels);  // one at a time: the order of the labels is the order of their placing
    map.svg += drawEvents(s, labels);
    map.svg += placeLabels(s.mapGrid, labels, l.textSize);
    return map;
}

}  // namespace drawing
