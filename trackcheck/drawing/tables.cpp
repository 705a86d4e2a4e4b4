// The side table, a line at a time broken to its width, and the legend beneath the map.
#include "trackcheck/drawing/tables.h"

#include <algorithm>
#include <cstdint>

#include "trackcheck/drawing/canvas.h"
#include "trackcheck/drawing/style.h"
#include "trackcheck/drawing/svg_writer.h"

namespace drawing {

namespace {

// The side table's lines, one under another.
class TableLines {
public:
    // Rows step by the text size plus 4, but never by less than 17, so larger text does not run
    // into the line above.
    TableLines(const Layout& l) : x_(margin + l.plotWidth + 40), rowY_(top + 10), row_(std::max(17.0, l.textSize + 4)) {}

    // A line of the table, broken after a space or comma where longer than the table is wide,
    // each further line indented; at most `most` lines of it.
    void line(const std::string& text, bool bold = false, std::size_t most = 3) {
        // Further lines start two columns deeper than the text's own leading spaces: two leading
        // spaces give an indent of 4. Text of spaces alone gets 0, since there is no first
        // character to measure from.
        const std::size_t indent = text.find_first_not_of(' ') == std::string::npos ? 0 : text.find_first_not_of(' ') + 2;
        std::size_t from = 0;
        for (std::size_t shown = 0; from < text.size() && shown < most; ++shown) {
            // The indent comes out of the width, so with an indent of 4 the first piece has 34
            // bytes of room and later ones 30.
            const std::size_t room = tableLineLength - (shown > 0 ? indent : 0);
            std::size_t to = std::min(text.size(), from + room);
            // The search includes the position just past the room, so a space or comma there still
            // ends the piece, which may then be one character longer than the room.
            const std::size_t space = text.find_last_of(" ,", to);
            // The search runs back over the whole text and may find a break at or before this
            // piece's start. Taking that one would make no progress, so the piece is then cut
            // mid-word at the full room.
            if (to < text.size() && space != std::string::npos && space > from) to = space + 1;
            const std::string piece = (shown > 0 ? std::string(indent, ' ') : "") + text.substr(from, to - from);
            out_ += bold ? element("text", {{"x", whole(x_)}, {"y", whole(rowY_)}, {"font-weight", "bold"}}, piece)
                         : element("text", {{"x", whole(x_)}, {"y", whole(rowY_)}}, piece);
            rowY_ += row_;
            // Spaces at the break are skipped, or they would add to the next line's indent. Empty
            // text never enters the loop and takes no row.
            from = to;
            while (from < text.size() && text[from] == ' ') ++from;
        }
    }
    void space() { rowY_ += row_ / 2; }
    // The baseline the next line would have, already a full row below the last one written.
    double bottom() const { return rowY_; }
    const std::string& svg() const { return out_; }

private:
    std::string out_;
    double x_, rowY_, row_;
};

// Call only with a count above tableRows: the subtraction is unsigned and would wrap round to a
// huge number. A count of 30 gives "... and 6 more".
std::string moreInReport(std::uint64_t count) {
    return formatted("... and %llu more (see the report)", static_cast<unsigned long long>(count - tableRows));
}

void segmentsAndGaps(const Layout& l, TableLines& table) {
    const TrackSummary& summary = l.summary;
    table.line("segments", true);
    for (std::size_t i = 0; i < summary.segments.size() && i < tableRows; ++i) {
        const SegmentSummary& g = summary.segments[i];
        table.line(formatted("%zu: lines %llu-%llu, %s", g.index, static_cast<unsigned long long>(g.firstLine),
                             static_cast<unsigned long long>(g.lastLine), metres(g.length).c_str()));
    }
    // The summary's count decides this, not the size of the list walked above.
    if (summary.segmentCount > tableRows) table.line(moreInReport(summary.segmentCount));
    // Without gaps the heading and the space before it are left out too.
    if (summary.gapCount == 0) return;
    table.space();
    // The inner formatted string is a temporary that lives to the end of the whole call, so its
    // c_str() is still valid while the outer one reads it.
    table.line(formatted("gaps (%s)", l.options.gap.automatic ? "auto" : formatted("over %g m", l.options.gap.metres).c_str()), true);
    for (std::size_t i = 0; i < summary.gaps.size() && i < tableRows; ++i) {
        const Gap& g = summary.gaps[i];
        table.line(formatted("g%zu: %s, lines %llu-%llu", i + 1, metres(g.distance).c_str(),
                             static_cast<unsigned long long>(g.fromLine), static_cast<unsigned long long>(g.toLine)));
    }
    if (summary.gapCount > tableRows) table.line(moreInReport(summary.gapCount));
}

void notRecords(const Layout& l, const Sketch& s, TableLines& table) {
    const TrackSummary& summary = l.summary;
    table.space();
    table.line("not records", true);
    const std::uint64_t cut = s.cutLines;
    // The ending compares the walk's cut lines with the summary's bad lines: of 5 bad lines, 2 cut
    // adds ", 2 of them cut off" and 5 cut adds ", all cut off", while a single bad line that was
    // cut reads ", cut off".
    table.line(counted(summary.badLines, "bad line") +
               (cut == 0                   ? ""
                : cut < summary.badLines ? formatted(", %llu of them cut off", static_cast<unsigned long long>(cut))
                : summary.badLines == 1  ? ", cut off"
                                         : ", all cut off"));
    if (cut > 0) table.line("  (cut off: the game closed mid-line)");
    for (const std::string& bad : s.badLinesSeen) table.line("  " + bad, false, badLineLinesAtMost);
    table.line(counted(summary.duplicates, "repeat") + " (stood still)");
}

void unlabelledNames(const Layout& l, const Unlabelled& unlabelled, TableLines& table) {
    // Each kind's names come as one string, broken over at most five lines here instead of the
    // usual three; an empty one leaves out its heading as well.
    auto listUnlabelled = [&](const char* what, const std::string& names) {
        if (names.empty()) return;
        table.line(what);
        table.line("  " + names, false, unlabelledLinesAtMost);
    };
    if (!unlabelled.starts.empty() || !unlabelled.gaps.empty() || !unlabelled.flags.empty()) {
        table.space();
        table.line("no room to label on the map", true);
        listUnlabelled("segment starts:", unlabelled.starts);
        listUnlabelled("gaps:", unlabelled.gaps);
        listUnlabelled("flagged stretches:", unlabelled.flags);
    }
    // Stands apart from the heading above: it depends on the counts alone, so it can appear when
    // no label lacked room.
    if (l.summary.segmentCount > labelledAtMost || l.summary.gapCount > labelledAtMost)
        table.line(formatted("the first %zu starts and gaps are numbered; the report lists all", labelledAtMost));
}

// The height bands and the height at each boundary, once for a level track.
std::string heightBands(const Layout& l, double legendTop) {
    const TrackSummary& summary = l.summary;
    constexpr double bandWidth = 60;
    std::string out = element("text", {{"x", whole(margin)}, {"y", whole(legendTop - 8)}}, "height (z, metres)");
    for (int b = 0; b < bands; ++b)
        out += element("rect", {{"x", whole(margin + bandWidth * b)}, {"y", whole(legendTop)}, {"width", whole(bandWidth)},
                                {"height", "12"}, {"fill", heightColours[b]}});
    // A level track has one height: labelled once, not at every band.
    const bool level = !(summary.maxZ - summary.minZ >= 0.05);
    // One label more than there are bands, since both outer edges are labelled: 9 for 8 bands.
    for (int b = 0; b <= (level ? 0 : bands); ++b) {
        // Each end is divided before subtracting, so heights near the largest double do not
        // overflow in the difference. From 10 to 50 m the step is 6.25 - 1.25 = 5, and the last
        // label is 10 + 5 * 8 = 50.
        const double z = summary.minZ + (summary.maxZ / bands - summary.minZ / bands) * b;
        out += element("text", {{"x", whole(margin + bandWidth * b)}, {"y", whole(legendTop + 28)},
                                {"text-anchor", level ? "start" : "middle"}, {"font-size", l.fontSize(12)}},
                       formatted("%.1f%s", z, level ? ", level throughout" : ""));
    }
    return out;
}

}  // namespace

// Serves for measuring the keys and for stepping between their lines, so legendLines and
// drawLegend must both take it from here.
double legendKeySize(const Layout& l) { return std::max(13.0, l.textSize); }

// The order here is the order drawn, and it also decides where the lines break. A key appears only
// when its mark can: by the summary, the options or what the map shows.
std::vector<LegendKey> legendKeys(const Layout& l, const MapShows& shows) {
    const TrackSummary& summary = l.summary;
    // The space after each escaped mark also ends the escape: straight after \xA0, the e of "end"
    // would be read as another hex digit.
    std::vector<LegendKey> keys = {{"\xE2\x97\x8F start", "#1a9641"}, {"\xE2\x96\xA0 end", "#000000"}};
    if (summary.gapCount > 0) keys.push_back({"\xE2\x97\x8B gap, ringed where short", "#555555"});
    keys.push_back({formatted("\xE2\x80\xA2 every %g m along the track", l.markStep), markColour});
    if (shows.arcs) keys.push_back({"R 120: an arc's radius", arcColour});
    if (l.options.maxGrade) keys.push_back({formatted("outlined: steeper than %g %%", *l.options.maxGrade), flagTextColours[0]});
    if (l.options.minRadius) keys.push_back({formatted("outlined: radius under %g m", *l.options.minRadius), flagTextColours[1]});
    keys.push_back({"coloured: the route, by height", "#333333"});
    if (shows.records) keys.push_back({"grey: the records, where off it", "#777777"});
    if (l.options.fit) keys.push_back({"black: the fair track", "#111111"});
    if (shows.farthest && l.options.fit) keys.push_back({"\xC3\x97 records farthest from it", farthestColour});
    if (summary.eventCount > 0) keys.push_back({"\xE2\x97\x86 an event of play, with its kind", "#b35806"});
    if (summary.cutLines > 0) keys.push_back({"dotted: lines left out by --cut", "#999999"});
    if (shows.connections) keys.push_back({"pink: --join's connections", connectionColour});
    // Stands in for the scale bar, which drawLegend draws only for a single panel.
    if (l.panels.size() > 1) keys.push_back({"each panel at its own scale", "#777777"});
    return keys;
}

// Repeats drawLegend's line breaking without drawing, so a change to the widths, the spacing or
// the test in one must be made in the other, or the count no longer fits what is drawn.
int legendLines(const Layout& l, const std::vector<LegendKey>& keys) {
    const double size = legendKeySize(l);
    int lines = 1;
    double x = margin;
    for (const LegendKey& key : keys) {
        const double w = textWidth(key.text, size);
        // A key wider than the line stays where it is when it is already first, so no empty line
        // comes before it. With a right edge at 760, a key 170 wide at x 600 would reach 770 and
        // so moves down to the margin.
        if (x > margin && x + w > margin + l.plotWidth) x = margin, ++lines;
        x += w + size;
    }
    return lines;
}

std::string drawLegend(const Layout& l, double legendTop, const MapShows& shows) {
    std::string out = heightBands(l, legendTop);
    const double keySize = legendKeySize(l);
    double x = margin, y = legendTop + legendKeysBelow;
    for (const LegendKey& key : legendKeys(l, shows)) {
        const double w = textWidth(key.text, keySize);
        if (x > margin && x + w > margin + l.plotWidth) x = margin, y += keySize + legendLineGap;
        out += element("text", {{"x", whole(x)}, {"y", whole(y)}, {"fill", key.colour}, {"font-size", l.fontSize(13)}}, key.text);
        x += w + keySize;
    }
    // With several panels there is no one scale that a bar could show.
    if (l.panels.size() == 1) {
        const double scale = l.panels[0].scale;
        // Asks for a round length near what 200 pixels cover: 400 m at half a pixel a metre. The
        // bar's width is then worked out from the rounded length, so that bar and label agree.
        const double barUnits = roundLength(200 / scale);
        // Set back from the plot's right edge by its own width, so the bar ends there whatever its
        // length.
        const double barX = margin + l.plotWidth - barUnits * scale;
        out += element("path", {{"d", formatted("M%.1f %.0f v8 h%.1f v-8", barX, legendTop - 4, barUnits * scale)}, {"fill", "none"},
                                {"stroke", "#000000"}, {"stroke-width", "1.5"}});
        out += element("text", {{"x", tenths(barX + barUnits * scale / 2)}, {"y", whole(legendTop + 22)}, {"text-anchor", "middle"}},
                       formatted("%g m", barUnits));
    }
    return out;
}

// The calls run in the order the sections stand, as each starts where the one before left off. The
// bottom is read after the last of them, or the table's end would be cut short.
std::string drawSideTable(const Layout& l, const Sketch& s, const Unlabelled& unlabelled, double& bottom) {
    TableLines table(l);
    segmentsAndGaps(l, table);
    notRecords(l, s, table);
    unlabelledNames(l, unlabelled, table);
    bottom = table.bottom();
    return table.svg();
}

}  // namespace drawing
