// The SVG drawing of a track: a map over a grid in game coordinates (in panels where one
// jump would squeeze the rest), labels that keep clear of the track, tables, legend,
// height profile and curvature.
#include "trackcheck/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "trackcheck/drawing/canvas.h"
#include "trackcheck/rules.h"
#include "trackcheck/events.h"
#include "trackcheck/text.h"

using drawing::BoundedLines, drawing::CellGrid, drawing::cellSize, drawing::clampedIndex, drawing::roundLength,
    drawing::roundLengthAbove, drawing::textWidth;

namespace {

constexpr double mapSize = 700;  // pixels along a map panel's longer side, all panels side by side
constexpr double margin = 60, top = 80, panelWidth = 320, profileHeight = 170, curvatureHeight = 110;
constexpr double panelGutter = 60;  // pixels between map panels, where a jump is labelled
constexpr std::size_t panelsAtMost = 4;
constexpr double jumpForPanels = 0.5;  // a jump longer than this share of the extent gets panels
constexpr std::size_t elementsDrawnAtMost = 5000;
constexpr double pi = 3.14159265358979323846;
constexpr std::size_t labelledAtMost = 60, tableRows = 24, gapsDrawnAtMost = 500, startsMarkedAtMost = 500;
constexpr std::size_t marksAtMost = 400, unlabelledLinesAtMost = 5, badLinesNoted = 4, tableLineLength = 34;
constexpr std::size_t badLineLinesAtMost = 6;  // the longest message, "a record cut off ...", whole
constexpr double distanceMarkPixels = 90;  // at least this far apart along the track
constexpr double gridLinePixels = 70;      // and the grid's lines
// Text no smaller than 11 px when the drawing is shown 1000 px wide.
constexpr double smallestShownText = 11;

// Low to high: blue through yellow to red.
const char* const heightColours[] = {"#313695", "#4575b4", "#74add1", "#abd9e9",
                                     "#fee090", "#fdae61", "#f46d43", "#d73027"};
constexpr int bands = sizeof heightColours / sizeof heightColours[0];
const char* const flagColours[] = {"#e600e6", "#00b050"};      // steep, tight: the outlines
const char* const flagTextColours[] = {"#a000a0", "#007a38"};  // darker, to read on white
const char* const arcColour = "#2c7bb6";
const char* const farthestColour = "#c00000";
const char* const markColour = "#666666";

// A length for the reader; past the largest double there is no number to give.
std::string metres(double length) {
    return std::isfinite(length) ? formatted("%.1f m", length) : "more than 1e308 m";
}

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

struct LegendKey {
    std::string text;
    const char* colour;
};
constexpr double legendBelowMap = 48, legendKeysBelow = 54, legendLineGap = 6;

struct Label {
    double anchorX, anchorY;
    std::string text;
    const char* colour;
    std::string* unplaced = nullptr;  // where its text goes when there is no room for it
};

// One map panel: segments in a row of the file whose extent is drawn at a scale of its own.
struct Panel {
    std::size_t firstSegment = 1;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double left = 0, width = 0, height = 0, scale = 1;
};

constexpr const char* connectionColour = "#d6009a";

// The legend's keys, and the lines they take (defined below, once the state is).
double legendKeySize(const SvgDrawer::State& s);
// What the map shows beyond its every mark: at the drawing's start, all that it may.
struct MapShows {
    bool records = true, farthest = true, arcs = true, connections = true;
};
std::vector<LegendKey> legendKeys(const SvgDrawer::State& s, const MapShows& shows);
int legendLines(const SvgDrawer::State& s, const std::vector<LegendKey>& keys);

}  // namespace

struct SvgDrawer::State {
    State(const std::string& title, const TrackSummary& s, const TrackOptions& o)
        : title(title), summary(s), options(o), panels(layPanels(s)),
          mapWidth(panels.back().left + panels.back().width - margin),
          mapHeight(std::max_element(panels.begin(), panels.end(), [](const Panel& a, const Panel& b) {
                        return a.height < b.height;
                    })->height),
          plotWidth(std::max(mapWidth, mapSize)),
          width(margin + plotWidth + 40 + panelWidth),
          textSize(std::ceil(smallestShownText * width / 1000 * 10) / 10),
          // labels may stand a little beside the map, never into the side table nor the legend
          mapGrid(margin - 45, top - 28, std::min(mapWidth + 90, plotWidth + 70), mapHeight + 56),
          track(mapGrid, bands), recordsGrid(margin, top, mapWidth, mapHeight), records(recordsGrid, 1),
          flagsGrid(margin, top, mapWidth, mapHeight), mapFlags(flagsGrid, 2), fairGrid(margin, top, mapWidth, mapHeight),
          fair(fairGrid, 1),
          profileColumns(static_cast<std::size_t>(plotWidth)),
          low(profileColumns, INFINITY), high(profileColumns, -INFINITY),
          columnSegment(profileColumns, 0), flagged{std::vector<bool>(profileColumns), std::vector<bool>(profileColumns)},
          steep(s.steepStretches), tight(s.tightStretches) {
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
        nextMark = markStep;
        // Room for the legend at its longest, then the profile.
        const int lines = legendLines(*this, legendKeys(*this, MapShows{}));
        profileTop = top + mapHeight + legendBelowMap + legendKeysBelow + (lines - 1) * (legendKeySize(*this) + legendLineGap) + 62;
    }

    // Segments split at each jump longer than half the whole extent, one panel a run of them,
    // when every segment and gap is known and the panels are few; else one panel for all.
    static std::vector<Panel> layPanels(const TrackSummary& s) {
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

    const Panel& panelOf(std::size_t segment) const {
        std::size_t i = 0;
        while (i + 1 < panels.size() && panels[i + 1].firstSegment <= segment) ++i;
        return panels[i];
    }
    double px(const Panel& p, double x) const { return p.left + (x / 2 - p.minX / 2) * p.scale * 2; }
    double py(const Panel& p, double y) const { return top + (p.maxY / 2 - y / 2) * p.scale * 2; }
    double profileX() const { return margin + std::min(along * profileScale + gapOffset, plotWidth); }
    double profileY(double z) const { return profileTop + profileHeight - 5 - (z / 2 - summary.minZ / 2) * heightScale * 2; }
    int band(double z) const {
        const double span = summary.maxZ / 2 - summary.minZ / 2;
        if (!(span > 0)) return 0;
        return clampedIndex((z / 2 - summary.minZ / 2) / span * bands, bands - 1);
    }
    std::string font(double size) const { return formatted("font-size=\"%g\"", std::max(size, textSize)); }

    std::string title;
    const TrackSummary& summary;
    const TrackOptions& options;
    std::vector<Panel> panels;
    double mapWidth, mapHeight, plotWidth, width, textSize;
    CellGrid mapGrid;
    BoundedLines track;    // the route: the centre line, or the records where there is none
    CellGrid recordsGrid;
    BoundedLines records;  // faint beneath it
    CellGrid flagsGrid;
    BoundedLines mapFlags;  // colour 0 steep, 1 tight
    CellGrid fairGrid;
    BoundedLines fair;      // with --fit, the fair track over the rest
    double profileTop = 0;
    // The profile, a pixel column at a time: the range of heights in it, the segment it
    // belongs to (one only, so no column joins the heights either side of a gap), its flags.
    std::size_t profileColumns;
    std::vector<double> low, high;
    std::vector<std::size_t> columnSegment;
    std::vector<bool> flagged[2];
    StretchCursor steep, tight;
    double gapBreak = 0, profileScale = 0, heightScale = 0, markStep = 100;
    std::vector<double> profileStart;  // pixels from the profile's left, per kept segment

    // The walk so far.
    std::size_t segment = 0;
    const Panel* panel = nullptr;
    bool havePoint = false, haveRoute = false;
    TrackPoint last{}, lastRoute{};
    bool lastSteep = false, lastTight = false;
    double along = 0, gapOffset = 0, nextMark = 0, lastProfileY = 0;
    std::size_t lastColumn = 0;
    std::size_t segmentsSeen = 0;
    std::vector<std::pair<double, double>> segmentStarts, segmentEnds;  // map pixels
    struct GapDrawn {
        double x1, y1, x2, y2;
        bool samePanel;
    };
    std::vector<GapDrawn> gapsDrawn;
    std::string connections;  // --join's, as path data
    struct Mark {
        double x, y, along;
    };
    std::vector<Mark> marks;
    std::uint64_t cutLines = 0;
    std::vector<std::string> badLinesSeen;

    // The events where they happened, and the records --cut left out, drawn faintly.
    struct EventDrawn {
        double x, y;
        EventKind kind;
        double figure;
    };
    std::vector<EventDrawn> eventsDrawn;
    bool gapBefore = false;  // a segment may also start at an event, with no gap before it
    CellGrid cutGrid{margin, top, mapWidth, mapHeight};
    BoundedLines cutRecords{cutGrid, 1};
};

namespace {

double legendKeySize(const SvgDrawer::State& s) { return std::max(13.0, s.textSize); }

// Every mark the drawing uses, named in its own colour.
std::vector<LegendKey> legendKeys(const SvgDrawer::State& s, const MapShows& shows) {
    const TrackSummary& summary = s.summary;
    std::vector<LegendKey> keys = {{"\xE2\x97\x8F start", "#1a9641"}, {"\xE2\x96\xA0 end", "#000000"}};
    if (summary.gapCount > 0) keys.push_back({"\xE2\x97\x8B gap, ringed where short", "#555555"});
    keys.push_back({formatted("\xE2\x80\xA2 every %g m along the track", s.markStep), markColour});
    if (shows.arcs) keys.push_back({"R 120: an arc's radius", arcColour});
    if (s.options.maxGrade) keys.push_back({formatted("outlined: steeper than %g %%", *s.options.maxGrade), flagTextColours[0]});
    if (s.options.minRadius) keys.push_back({formatted("outlined: radius under %g m", *s.options.minRadius), flagTextColours[1]});
    keys.push_back({"coloured: the route, by height", "#333333"});
    if (shows.records) keys.push_back({"grey: the records, where off it", "#777777"});
    if (s.options.fit) keys.push_back({"black: the fair track", "#111111"});
    if (shows.farthest && s.options.fit) keys.push_back({"\xC3\x97 records farthest from it", farthestColour});
    if (summary.eventCount > 0) keys.push_back({"\xE2\x97\x86 an event of play, with its kind", "#b35806"});
    if (summary.cutLines > 0) keys.push_back({"dotted: lines left out by --cut", "#999999"});
    if (shows.connections) keys.push_back({"pink: --join's connections", connectionColour});
    if (s.panels.size() > 1) keys.push_back({"each panel at its own scale", "#777777"});
    return keys;
}

// How many lines the legend's keys take, in lines as wide as the map.
int legendLines(const SvgDrawer::State& s, const std::vector<LegendKey>& keys) {
    const double size = legendKeySize(s);
    int lines = 1;
    double x = margin;
    for (const LegendKey& key : keys) {
        const double w = textWidth(key.text, size);
        if (x > margin && x + w > margin + s.plotWidth) x = margin, ++lines;
        x += w + size;
    }
    return lines;
}

}  // namespace

SvgDrawer::SvgDrawer(const std::string& title, const TrackSummary& summary, const TrackOptions& options)
    : state_(std::make_unique<State>(title, summary, options)) {}

SvgDrawer::~SvgDrawer() = default;

void SvgDrawer::badLine(std::uint64_t line, const std::string& problem) {
    State& s = *state_;
    if (problem.find("cut off") != std::string::npos) ++s.cutLines;
    if (s.badLinesSeen.size() < badLinesNoted) s.badLinesSeen.push_back(formatted("line %llu: ", static_cast<unsigned long long>(line)) + problem);
}

void SvgDrawer::segmentStart(std::size_t segment) {
    State& s = *state_;
    if (s.havePoint && s.segmentEnds.size() < startsMarkedAtMost)
        s.segmentEnds.push_back({s.px(*s.panel, s.last.x), s.py(*s.panel, s.last.y)});
    s.segment = segment;
    s.track.stop();
    s.records.stop();
    s.mapFlags.stop();
    if (s.gapBefore) s.gapOffset += s.gapBreak;
    s.fair.stop();
}

void SvgDrawer::fairPoint(const TrackPoint& p) {
    State& s = *state_;
    if (s.panel != nullptr) s.fair.lineTo(s.px(*s.panel, p.x), s.py(*s.panel, p.y), 0);
}

void SvgDrawer::point(const TrackPoint& p) {
    State& s = *state_;
    const Panel& panel = s.panelOf(s.segment);
    const double x = s.px(panel, p.x), y = s.py(panel, p.y);
    if (s.segmentsSeen < s.segment) {
        if (s.havePoint && s.gapBefore && s.gapsDrawn.size() < gapsDrawnAtMost)
            s.gapsDrawn.push_back({s.px(*s.panel, s.last.x), s.py(*s.panel, s.last.y), x, y, s.panel == &panel});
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

void SvgDrawer::gap(const Gap&) { state_->gapBefore = true; }

void SvgDrawer::event(const TrackEvent& e) {
    State& s = *state_;
    if (s.eventsDrawn.size() >= labelledAtMost) return;
    const Panel& panel = s.panelOf(std::max<std::size_t>(e.segment, 1));
    s.eventsDrawn.push_back({s.px(panel, e.at.x), s.py(panel, e.at.y), e.kind, e.figure});
}

void SvgDrawer::cutRecord(const TrackPoint& p) {
    State& s = *state_;
    const Panel& panel = s.panel != nullptr ? *s.panel : s.panels.front();
    // Only within the map: the extent is the records kept.
    if (!(p.x >= panel.minX && p.x <= panel.maxX && p.y >= panel.minY && p.y <= panel.maxY)) return s.cutRecords.stop();
    s.cutRecords.lineTo(s.px(panel, p.x), s.py(panel, p.y), 0);
}

void SvgDrawer::routePoint(const TrackPoint& p) {
    State& s = *state_;
    const Panel& panel = *s.panel;
    const double x = s.px(panel, p.x), y = s.py(panel, p.y);
    const bool firstOfSegment = !s.haveRoute;
    if (!firstOfSegment) {
        const double step = std::hypot(p.x - s.lastRoute.x, p.y - s.lastRoute.y);
        // A distance mark wherever the route passes a round distance along the whole track,
        // as the profile measures it, so that no two marks bear one figure.
        const double before = s.along;
        s.along += step;
        for (int k = 0; s.nextMark <= s.along && k < 1000; ++k, s.nextMark += s.markStep)
            if (s.marks.size() < marksAtMost && step > 0) {
                const double t = (s.nextMark - before) / step;
                s.marks.push_back({s.px(panel, s.lastRoute.x + t * (p.x - s.lastRoute.x)),
                                   s.py(panel, s.lastRoute.y + t * (p.y - s.lastRoute.y)), s.nextMark});
            }
    }
    s.track.lineTo(x, y, s.band(p.z));
    const double profileX = s.profileX(), profileY = s.profileY(p.z);
    const std::size_t column = static_cast<std::size_t>(clampedIndex(profileX - margin, static_cast<int>(s.profileColumns) - 1));
    const bool steep = s.steep.inside(p.line), tight = s.tight.inside(p.line);
    // The columns between this point and the one before, on a track shorter than the profile's pixels.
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

namespace {

// The columns of one kind of flagged stretch as bars 6 px high at y.
std::string flagBars(const SvgDrawer::State& s, int kind, double y) {
    std::string bars;
    const std::vector<bool>& flagged = s.flagged[kind];
    for (std::size_t c = 0; c < s.profileColumns; ++c)
        if (flagged[c] && (c == 0 || !flagged[c - 1])) {
            std::size_t end = c;
            while (end + 1 < s.profileColumns && flagged[end + 1]) ++end;
            bars += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%zu\" height=\"6\"/>\n", margin + static_cast<double>(c), y,
                              end - c + 1);
        }
    return bars;
}

// Each event as an orange diamond with its kind and size beside it, and the records --cut left
// out faint and dotted, so that the player sees what went.
std::string drawEvents(const SvgDrawer::State& s, std::vector<Label>& labels) {
    std::string out;
    if (!s.cutRecords.path(0).empty())
        out += "<path fill=\"none\" stroke=\"#d0d0d0\" stroke-width=\"1\" stroke-dasharray=\"2 3\" d=\"" + s.cutRecords.path(0) +
               "\"/>\n";
    std::string diamonds;
    for (const SvgDrawer::State::EventDrawn& e : s.eventsDrawn) {
        diamonds += formatted("<path d=\"M%.1f %.1fl6 6l-6 6l-6 -6z\"/>\n", e.x, e.y - 6);
        const bool height = e.kind == EventKind::fall || e.kind == EventKind::jump || e.kind == EventKind::climbInPlace;
        labels.push_back({e.x, e.y, height ? formatted("%s %+.1f m", eventName(e.kind), e.figure) : eventName(e.kind), "#b35806"});
    }
    if (!diamonds.empty()) out += "<g fill=\"#f1a340\" stroke=\"#b35806\" stroke-width=\"1.2\">\n" + diamonds + "</g>\n";
    return out;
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
                                "grey straight, yellow transition, blue arc</text>\n", margin, panelTop - 17);
    out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f6f6f6\" stroke=\"#cccccc\"/>\n", margin,
                     panelTop, s.plotWidth, curvatureHeight);
    if (elements == 0) return out;
    const double middle = panelTop + curvatureHeight / 2;
    const double scale = largest > 0 ? (curvatureHeight / 2 - 8) / largest : 0;
    const char* const bandColours[] = {"#e0e0e0", "#ffe9a8", "#cfe3f3"};
    std::string bandsDrawn, line;
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < summary.segments.size(); ++i) {
        const SegmentSummary& g = summary.segments[i];
        const double offset = s.profileStart[i];
        bool first = true;
        for (const Element& e : g.alignment) {
            if (drawn++ >= elementsDrawnAtMost) break;
            const double x0 = margin + std::min(e.fromDistance * s.profileScale + offset, s.plotWidth);
            const double x1 = margin + std::min(e.toDistance * s.profileScale + offset, s.plotWidth);
            if (!(x1 > x0 - 0.05) || !std::isfinite(x0) || !std::isfinite(x1)) continue;
            bandsDrawn += formatted("<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n", x0, panelTop,
                                    std::max(x1 - x0, 0.3), curvatureHeight, bandColours[e.type]);
            line += formatted("%s%.1f %.1fL%.1f %.1f", first ? "M" : "L", x0, middle - e.fromCurvature * scale, x1,
                              middle - e.toCurvature * scale);
            first = false;
        }
    }
    out += bandsDrawn;
    const std::string tightBars = flagBars(s, 1, panelTop - 8);
    if (!tightBars.empty()) out += formatted("<g fill=\"%s\">\n", flagColours[1]) + tightBars + "</g>\n";
    out += formatted("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n", margin,
                     middle, margin + s.plotWidth, middle);
    out += "<path fill=\"none\" stroke=\"#2c7bb6\" stroke-width=\"1.5\" d=\"" + line + "\"/>\n";
    if (largest > 0) {
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" %s>R %.0f left</text>\n", margin + 4, panelTop + 14, s.font(12).c_str(),
                         1 / largest);
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" %s>R %.0f right</text>\n", margin + 4, panelTop + curvatureHeight - 4,
                         s.font(12).c_str(), 1 / largest);
    }
    if (elements > elementsDrawnAtMost)
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" %s>the first %zu of %zu elements drawn (see the report)</text>\n",
                         margin, panelTop + curvatureHeight + 18, s.font(12).c_str(), elementsDrawnAtMost, elements);
    return out;
}

// Whether the records show beside the route anywhere: a cell of theirs with no cell of the
// route next to it (the route's line is a cell wide), in more than a few places.
bool recordsStrayFromRoute(const SvgDrawer::State& s) {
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
std::string drawGrid(SvgDrawer::State& s) {
    std::string lines, labels;
    const double size = std::max(12.0, s.textSize);
    for (const Panel& p : s.panels) {
        const double step = roundLengthAbove(gridLinePixels / p.scale);
        if (!(step > 0) || !std::isfinite(step)) continue;
        const double right = p.left + p.width, bottom = top + p.height;
        for (double x = std::ceil(p.minX / step) * step, n = 0; x <= p.maxX && n < 40; x += step, ++n) {
            const double at = s.px(p, x);
            const std::string text = formatted("%g", x + 0.0);  // + 0.0: never "-0"
            lines += formatted("M%.1f %.1fV%.1f", at, top - 6, bottom + 6);
            labels += formatted("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", at, bottom + 20, text.c_str());
            const double w = textWidth(text, size);
            s.mapGrid.markBox(at - w / 2, bottom + 20 - size, w, size + 3);
        }
        for (double y = std::ceil(p.minY / step) * step, n = 0; y <= p.maxY && n < 40; y += step, ++n) {
            const double at = s.py(p, y);
            const std::string text = formatted("%g", y + 0.0);
            lines += formatted("M%.1f %.1fH%.1f", p.left - 6, at, right + 6);
            labels += formatted("<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", p.left + 3, at - 3, text.c_str());
            s.mapGrid.markBox(p.left + 3, at - 3 - size, textWidth(text, size), size + 3);
        }
    }
    std::string out = "<path fill=\"none\" stroke=\"#e4e4e4\" stroke-width=\"1\" d=\"" + lines + "\"/>\n";
    out += "<g fill=\"#8a8a8a\" " + s.font(12) + ">\n" + labels + "</g>\n";
    return out;
}

// Places each label in a free spot near its anchor, with a leader when it sits further off;
// one with no room goes to its list instead.
std::string placeLabels(const SvgDrawer::State& s, CellGrid& grid, const std::vector<Label>& labels) {
    std::string leaders, texts;
    const double charWidth = 0.6 * std::max(13.0, s.textSize), boxHeight = std::max(13.0, s.textSize) + 3;
    for (const Label& label : labels) {
        const double boxWidth = charWidth * static_cast<double>(label.text.size()) + 4;
        bool placed = false;
        for (double radius : {12.0, 20.0, 30.0, 44.0, 60.0, 80.0}) {
            for (int step = 0; step < 16 && !placed; ++step) {
                const double angle = -pi / 4 + step * pi / 8;
                const double cx = label.anchorX + radius * std::cos(angle), cy = label.anchorY - radius * std::sin(angle);
                const double x = cx - boxWidth / 2, y = cy - boxHeight / 2;
                if (!grid.boxFree(x, y, boxWidth, boxHeight)) continue;
                grid.markBox(x, y, boxWidth, boxHeight);
                if (radius > 12) {
                    // from the anchor to the box's nearest edge, so the leader never crosses its own text
                    const double ex = std::clamp(label.anchorX, x, x + boxWidth), ey = std::clamp(label.anchorY, y, y + boxHeight);
                    leaders += formatted("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", label.anchorX,
                                         label.anchorY, ex, ey);
                }
                texts += formatted("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" text-anchor=\"middle\">", cx,
                                   y + boxHeight - 4, label.colour) +
                         escapeXml(label.text) + "</text>\n";
                placed = true;
            }
            if (placed) break;
        }
        if (!placed && label.unplaced != nullptr) *label.unplaced += (label.unplaced->empty() ? "" : ", ") + label.text;
    }
    std::string out;
    if (!leaders.empty()) out += "<g stroke=\"#999999\" stroke-width=\"0.8\">\n" + leaders + "</g>\n";
    return out + texts;
}

// Beside the map: the segments, the gaps, the lines that are not records, and whatever
// the map had no room to label.
// bottom: where its last line ends, for the canvas to hold it.
std::string drawSideTable(const SvgDrawer::State& s, const std::string& unlabelledStarts, const std::string& unlabelledGaps,
                          const std::string& unlabelledFlags, double& bottom) {
    const TrackSummary& summary = s.summary;
    std::string out;
    const double panelX = margin + s.plotWidth + 40;
    double rowY = top + 10;
    const double row = std::max(17.0, s.textSize + 4);
    // A line of the table, broken after a space or comma where longer than the table is wide,
    // each further line indented; at most `most` lines of it.
    auto line = [&](const std::string& text, bool bold = false, std::size_t most = 3) {
        const std::size_t indent = text.find_first_not_of(' ') == std::string::npos ? 0 : text.find_first_not_of(' ') + 2;
        std::size_t from = 0;
        for (std::size_t shown = 0; from < text.size() && shown < most; ++shown) {
            const std::size_t room = tableLineLength - (shown > 0 ? indent : 0);
            std::size_t to = std::min(text.size(), from + room);
            const std::size_t space = text.find_last_of(" ,", to);
            if (to < text.size() && space != std::string::npos && space > from) to = space + 1;
            const std::string piece = (shown > 0 ? std::string(indent, ' ') : "") + text.substr(from, to - from);
            out += formatted("<text x=\"%.0f\" y=\"%.0f\"%s>", panelX, rowY,
                             bold ? " font-weight=\"bold\"" : "") + escapeXml(piece) + "</text>\n";
            rowY += row;
            from = to;
            while (from < text.size() && text[from] == ' ') ++from;
        }
    };
    line("segments", true);
    for (std::size_t i = 0; i < summary.segments.size() && i < tableRows; ++i) {
        const SegmentSummary& g = summary.segments[i];
        line(formatted("%zu: lines %llu-%llu, %s", g.index, static_cast<unsigned long long>(g.firstLine),
                       static_cast<unsigned long long>(g.lastLine), metres(g.length).c_str()));
    }
    if (summary.segmentCount > tableRows)
        line(formatted("... and %llu more (see the report)", static_cast<unsigned long long>(summary.segmentCount - tableRows)));
    if (summary.gapCount > 0) {
        rowY += row / 2;
        line(formatted("gaps (%s)", briefGapRule(s.options.gap).c_str()), true);
        for (std::size_t i = 0; i < summary.gaps.size() && i < tableRows; ++i) {
            const Gap& g = summary.gaps[i];
            line(formatted("g%zu: %s, lines %llu-%llu", i + 1, metres(g.distance).c_str(),
                           static_cast<unsigned long long>(g.fromLine), static_cast<unsigned long long>(g.toLine)));
        }
        if (summary.gapCount > tableRows)
            line(formatted("... and %llu more (see the report)", static_cast<unsigned long long>(summary.gapCount - tableRows)));
    }
    rowY += row / 2;
    line("not records", true);
    const std::uint64_t cut = s.cutLines;
    line(counted(summary.badLines, "bad line") + (cut == 0                   ? ""
                                                  : cut < summary.badLines ? formatted(", %llu of them cut off", static_cast<unsigned long long>(cut))
                                                  : summary.badLines == 1  ? ", cut off"
                                                                           : ", all cut off"));
    if (cut > 0) line("  (cut off: the game closed mid-line)");
    for (const std::string& bad : s.badLinesSeen) line("  " + bad, false, badLineLinesAtMost);
    line(counted(summary.duplicates, "repeat") + " (stood still)");
    auto listUnlabelled = [&](const char* what, const std::string& names) {
        if (names.empty()) return;
        line(what);
        line("  " + names, false, unlabelledLinesAtMost);
    };
    if (!unlabelledStarts.empty() || !unlabelledGaps.empty() || !unlabelledFlags.empty()) {
        rowY += row / 2;
        line("no room to label on the map", true);
        listUnlabelled("segment starts:", unlabelledStarts);
        listUnlabelled("gaps:", unlabelledGaps);
        listUnlabelled("flagged stretches:", unlabelledFlags);
    }
    if (summary.segmentCount > labelledAtMost || summary.gapCount > labelledAtMost)
        line(formatted("the first %zu starts and gaps are numbered; the report lists all", labelledAtMost));
    bottom = rowY;
    return out;
}

// The legend: the height at every band boundary, what the marks mean, and a scale bar.
std::string drawLegend(const SvgDrawer::State& s, double legendTop, const MapShows& shows) {
    const TrackSummary& summary = s.summary;
    std::string out;
    constexpr double bandWidth = 60;
    out += formatted("<text x=\"%.0f\" y=\"%.0f\">height (z, metres)</text>\n", margin, legendTop - 8);
    for (int b = 0; b < bands; ++b)
        out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"12\" fill=\"%s\"/>\n", margin + bandWidth * b,
                         legendTop, bandWidth, heightColours[b]);
    // A level track has one height: labelled once, not at every band.
    const bool level = !(summary.maxZ - summary.minZ >= 0.05);
    for (int b = 0; b <= (level ? 0 : bands); ++b) {
        const double z = summary.minZ + (summary.maxZ / bands - summary.minZ / bands) * b;
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"%s\" %s>%.1f%s</text>\n", margin + bandWidth * b,
                         legendTop + 28, level ? "start" : "middle", s.font(12).c_str(), z, level ? ", level throughout" : "");
    }
    const double keySize = legendKeySize(s);
    double x = margin, y = legendTop + legendKeysBelow;
    for (const LegendKey& key : legendKeys(s, shows)) {
        const double w = textWidth(key.text, keySize);
        if (x > margin && x + w > margin + s.plotWidth) x = margin, y += keySize + legendLineGap;
        out += formatted("<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\" %s>", x, y, key.colour, s.font(13).c_str()) + escapeXml(key.text) +
               "</text>\n";
        x += w + keySize;
    }
    if (s.panels.size() == 1) {
        const double scale = s.panels[0].scale;
        const double barUnits = roundLength(200 / scale);
        const double barX = margin + s.plotWidth - barUnits * scale;
        out += formatted("<path d=\"M%.1f %.0f v8 h%.1f v-8\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n", barX,
                         legendTop - 4, barUnits * scale);
        out += formatted("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g m</text>\n", barX + barUnits * scale / 2,
                         legendTop + 22, barUnits);
    }

    return out;
}

// The height profile: the range of heights in each pixel column along the track, so that
// any length reads as a band, never a zigzag.
std::string drawProfile(const SvgDrawer::State& s) {
    const TrackSummary& summary = s.summary;
    std::string out;
    out += formatted("<text x=\"%.0f\" y=\"%.0f\">height along the track (segments in order, a break at each gap)</text>\n",
                     margin, s.profileTop - 26);
    out += formatted("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f6f6f6\" stroke=\"#cccccc\"/>\n", margin,
                     s.profileTop, s.plotWidth, profileHeight);
    // The steep stretches as a bar along the top (the tight ones are the curvature panel's).
    const std::string steepBars = flagBars(s, 0, s.profileTop - 9);
    if (!steepBars.empty()) out += formatted("<g fill=\"%s\">\n", flagColours[0]) + steepBars + "</g>\n";
    // A line through the middle of each column's heights, so a steady climb reads as a line,
    // with the column's whole range drawn where it is wider than the line (a zigzag reads as
    // a band); columns of different segments are never joined.
    std::string profile;
    for (std::size_t c = 0; c < s.profileColumns; ++c) {
        if (!(s.low[c] <= s.high[c])) continue;
        const double x = margin + static_cast<double>(c) + 0.5, middle = (s.low[c] + s.high[c]) / 2;
        const bool joined = c > 0 && s.low[c - 1] <= s.high[c - 1] && s.columnSegment[c - 1] == s.columnSegment[c];
        profile += formatted("%s%.1f %.1f", joined ? "L" : "M", x, middle);
        if (s.high[c] - s.low[c] > 1.5) profile += formatted("M%.1f %.1fV%.1fM%.1f %.1f", x, s.low[c], s.high[c], x, middle);
    }
    out += "<path fill=\"none\" stroke=\"#333333\" stroke-width=\"1.5\" stroke-linejoin=\"round\" d=\"" + profile + "\"/>\n";
    CellGrid profileLabels(margin, s.profileTop, s.plotWidth, profileHeight);
    std::vector<Label> figures;
    for (std::size_t i = 0; i < summary.steepStretches.size() && i < labelledAtMost; ++i) {
        const Stretch& st = summary.steepStretches[i];
        if (st.segment > s.profileStart.size()) continue;
        const double x = margin + std::min(s.profileStart[st.segment - 1] + st.worstAt.along * s.profileScale, s.plotWidth);
        figures.push_back({x, s.profileY(st.worstAt.z), formatted("%+.1f %%", st.worst), flagTextColours[0]});
    }
    // The profile's own line is kept clear, so its cells are taken first.
    for (std::size_t c = 0; c < s.profileColumns; ++c)
        if (s.low[c] <= s.high[c]) profileLabels.markBox(margin + static_cast<double>(c), s.low[c] - 2, 1, s.high[c] - s.low[c] + 4);
    out += placeLabels(s, profileLabels, figures);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" %s>%.1f</text>\n", margin - 4, s.profileTop + 12,
                     s.font(12).c_str(), summary.maxZ);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" %s>%.1f</text>\n", margin - 4, s.profileTop + profileHeight,
                     s.font(12).c_str(), summary.minZ);
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" %s>0 m</text>\n", margin, s.profileTop + profileHeight + 18, s.font(12).c_str());
    out += formatted("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" %s>%s (horizontal)</text>\n", margin + s.plotWidth,
                     s.profileTop + profileHeight + 18, s.font(12).c_str(), metres(s.along).c_str());
    return out;
}

}  // namespace

constexpr std::size_t connectionsDrawnAtMost = 1000;

void SvgDrawer::addConnection(const std::vector<EndPoint>& points) {
    State& s = *state_;
    if (points.size() < 2 || s.connections.size() > connectionsDrawnAtMost * 64) return;
    const EndPoint& first = points.front();
    const Panel* panel = &s.panels.front();
    for (const Panel& p : s.panels)
        if (first.x >= p.minX && first.x <= p.maxX && first.y >= p.minY && first.y <= p.maxY) panel = &p;
    const Panel& p = *panel;
    for (std::size_t i = 0; i < points.size(); ++i)
        s.connections += formatted("%s%.1f %.1f", i ? "L" : "M", s.px(p, points[i].x), s.py(p, points[i].y));
}

std::string SvgDrawer::finish() {
    State& s = *state_;
    const TrackSummary& summary = s.summary;
    if (s.havePoint && s.segmentEnds.size() < startsMarkedAtMost)
        s.segmentEnds.push_back({s.px(*s.panel, s.last.x), s.py(*s.panel, s.last.y)});
    const double legendTop = top + s.mapHeight + legendBelowMap;
    const double curvatureTop = s.profileTop + profileHeight + 54;
    double height = curvatureTop + curvatureHeight + 60;
    // The head comes last, once the side table's length is known, for the canvas to hold it.
    auto head = [&] {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
               formatted("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" %s>\n",
                         s.width, height, s.font(14).c_str());
    };
    std::string out = "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += formatted("<text x=\"%.0f\" y=\"34\" font-size=\"20\">", margin) + escapeXml(escapeControls(validUtf8(s.title))) +
           " \xE2\x80\x94 " + counted(summary.records, "record") + ", " + counted(summary.segmentCount, "segment") + ", " +
           counted(summary.gapCount, "gap") + "</text>\n";
    if (summary.records == 0)
        return head() + out + formatted("<text x=\"%.0f\" y=\"100\">no records</text>\n</svg>\n", margin);

    const bool recordsShow = recordsStrayFromRoute(s);
    out += drawGrid(s);
    // Flagged stretches as a coloured outline under the track, which keeps its height colours.
    out += "<g fill=\"none\" stroke-width=\"10\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    for (int f = 0; f < 2; ++f)
        if (!s.mapFlags.path(f).empty())
            out += formatted("<path stroke=\"%s\" d=\"", flagColours[f]) + s.mapFlags.path(f) + "\"/>\n";
    out += "</g>\n";
    if (!s.records.path(0).empty())
        out += "<path fill=\"none\" stroke=\"#9a9a9a\" stroke-width=\"1\" d=\"" + s.records.path(0) + "\"/>\n";
    out += "<g fill=\"none\" stroke-width=\"3\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    for (int b = 0; b < bands; ++b)
        if (!s.track.path(b).empty()) out += formatted("<path stroke=\"%s\" d=\"", heightColours[b]) + s.track.path(b) + "\"/>\n";
    out += "</g>\n";
    if (!s.fair.path(0).empty())
        out += "<path fill=\"none\" stroke=\"#111111\" stroke-width=\"1.2\" d=\"" + s.fair.path(0) + "\"/>\n";
    if (!s.connections.empty())
        out += formatted("<path class=\"connection\" fill=\"none\" stroke=\"%s\" stroke-width=\"3\" d=\"", connectionColour) +
               s.connections + "\"/>\n";

    // Gaps dashed, a short one ringed so that it shows at any scale; a jump between panels is
    // labelled in the gutter. Then the starts, the ends and the marks; labels go where the track is not.
    std::vector<Label> labels;
    std::string unlabelledStarts, unlabelledGaps, unlabelledFlags;
    if (!s.gapsDrawn.empty()) {
        std::string dashes, rings;
        for (std::size_t g = 0; g < s.gapsDrawn.size(); ++g) {
            const State::GapDrawn& d = s.gapsDrawn[g];
            const std::string name = formatted("g%zu", g + 1);
            if (d.samePanel) {
                dashes += formatted("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", d.x1, d.y1, d.x2, d.y2);
                s.mapGrid.markLine(s.mapGrid.column(d.x1), s.mapGrid.row(d.y1), s.mapGrid.column(d.x2), s.mapGrid.row(d.y2));
                const double mx = (d.x1 + d.x2) / 2, my = (d.y1 + d.y2) / 2;
                const double length = std::hypot(d.x2 - d.x1, d.y2 - d.y1);
                if (length < 16) rings += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"/>\n", mx, my, length / 2 + 7);
                if (g < labelledAtMost) labels.push_back({mx, my, name, "#555555", &unlabelledGaps});
            } else {
                rings += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"7\"/>\n<circle cx=\"%.1f\" cy=\"%.1f\" r=\"7\"/>\n", d.x1,
                                   d.y1, d.x2, d.y2);
                if (g < labelledAtMost) {
                    labels.push_back({d.x1, d.y1, name + " \xE2\x86\x92", "#555555", &unlabelledGaps});
                    labels.push_back({d.x2, d.y2, "\xE2\x86\x92 " + name, "#555555", &unlabelledGaps});
                }
            }
        }
        out += "<g stroke=\"#777777\" stroke-width=\"1.5\" stroke-dasharray=\"6 5\">\n" + dashes + "</g>\n";
        out += "<g fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\">\n" + rings + "</g>\n";
    }
    for (std::size_t i = 1; i < s.panels.size(); ++i) {
        const Panel& p = s.panels[i];
        const std::size_t gap = p.firstSegment - 1;  // the gap before the panel's first segment
        const double x = p.left - panelGutter / 2;
        out += formatted("<path d=\"M%.1f %.1fl6 8l-6 8M%.1f %.1fl6 8l-6 8\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\"/>\n",
                         x - 6, top + s.mapHeight / 2 - 8, x + 2, top + s.mapHeight / 2 - 8);
        s.mapGrid.markBox(x - 32, top + s.mapHeight / 2 - 10, 64, 60);  // the break and its labels
        if (gap >= 1 && gap <= summary.gaps.size())
            out += formatted("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555555\">g%zu</text>\n"
                             "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555555\" %s>%s</text>\n",
                             x, top + s.mapHeight / 2 + 28, gap, x, top + s.mapHeight / 2 + 44, s.font(12).c_str(),
                             metres(summary.gaps[gap - 1].distance).c_str());
    }
    for (std::size_t i = 0; i < s.segmentEnds.size(); ++i) {
        const auto [x, y] = s.segmentEnds[i];
        out += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"8\" height=\"8\" fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n",
                         x - 4, y - 4);
        s.mapGrid.markBox(x - 4, y - 4, 8, 8);
    }
    for (std::size_t i = 0; i < s.segmentStarts.size(); ++i) {
        const auto [x, y] = s.segmentStarts[i];
        out += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" fill=\"#1a9641\" stroke=\"#ffffff\" stroke-width=\"1.5\"/>\n", x, y);
        s.mapGrid.markBox(x - 5, y - 5, 10, 10);
        if (i < labelledAtMost) labels.push_back({x, y, formatted("%zu", i + 1), "#1a9641", &unlabelledStarts});
    }
    if (!s.segmentEnds.empty()) labels.push_back({s.segmentEnds.back().first, s.segmentEnds.back().second, "end", "#000000"});
    // Each flagged stretch with its figure at its worst, then each arc with its radius.
    for (int f = 0; f < 2; ++f) {
        const std::vector<Stretch>& stretches = f == 0 ? summary.steepStretches : summary.tightStretches;
        for (std::size_t i = 0; i < stretches.size() && i < labelledAtMost; ++i) {
            const Stretch& st = stretches[i];
            const Panel& p = s.panelOf(st.segment);
            labels.push_back({s.px(p, st.worstAt.x), s.py(p, st.worstAt.y),
                              f == 0 ? formatted("%+.1f %%", st.worst) : formatted("R %.0f m", st.worst), flagTextColours[f],
                              &unlabelledFlags});
        }
    }
    // An arc in a flagged stretch has that stretch's label, so each arc is labelled once.
    std::size_t arcs = 0;
    for (const SegmentSummary& g : summary.segments)
        for (const Element& e : g.alignment) {
            if (e.type != Element::arc || arcs >= 2 * labelledAtMost) continue;
            const bool flagged = std::any_of(summary.tightStretches.begin(), summary.tightStretches.end(), [&](const Stretch& st) {
                return st.segment == g.index && st.firstLine <= e.toLine && st.lastLine >= e.fromLine;
            });
            if (flagged) continue;
            ++arcs;
            const Panel& p = s.panelOf(g.index);
            labels.push_back({s.px(p, e.midX), s.py(p, e.midY), formatted("R %.0f", 1 / std::fabs(e.fromCurvature)), arcColour});
        }
    // With --fit, where the records lie farthest from the fair track.
    std::string farthest;
    for (const SegmentSummary& g : summary.segments)
        if (g.fit && std::isfinite(g.fit->largestOffset) && g.fit->largestOffset > 0 && g.index <= labelledAtMost) {
            const Panel& p = s.panelOf(g.index);
            const double x = s.px(p, g.fit->largestAtX), y = s.py(p, g.fit->largestAtY);
            farthest += formatted("<path d=\"M%.1f %.1fl8 8m0 -8l-8 8\"/>\n", x - 4, y - 4);
            s.mapGrid.markBox(x - 4, y - 4, 8, 8);
            labels.push_back({x, y, formatted("%.2f m off", g.fit->largestOffset), farthestColour});
        }
    if (!farthest.empty()) out += formatted("<g fill=\"none\" stroke=\"%s\" stroke-width=\"2\">\n", farthestColour) + farthest + "</g>\n";
    std::string marks;
    for (const State::Mark& m : s.marks) {
        marks += formatted("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.2\"/>\n", m.x, m.y);
        labels.push_back({m.x, m.y, formatted("%g m", m.along), markColour});
    }
    out += "<g fill=\"#333333\">\n" + marks + "</g>\n";
    out += drawEvents(s, labels);
    out += placeLabels(s, s.mapGrid, labels);
    double tableBottom = 0;
    out += drawSideTable(s, unlabelledStarts, unlabelledGaps, unlabelledFlags, tableBottom);
    height = std::max(height, tableBottom + 10);
    out += drawLegend(s, legendTop, MapShows{recordsShow, !farthest.empty(), arcs > 0, !s.connections.empty()});
    out += drawProfile(s);
    out += drawCurvature(s, curvatureTop);
    return head() + out + "</svg>\n";
}
