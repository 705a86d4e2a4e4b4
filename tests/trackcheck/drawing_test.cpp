// What trackcheck's drawing promises, read back through a real XML parser (python3's): no
// two labels overlap and none leaves the canvas, one label a flagged stretch and an arc,
// distance marks that never repeat, gaps ringed only where short, the side table at its
// limit, a height profile with no cliff across a gap, and a legend that names every mark.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/command_usage.h"
#include "trackcheck/drawing/svg_writer.h"

namespace {

using TrackCheckDrawing = InFreshFolder;

int trackcheck(const std::string& arguments) { return runTrackcheck(arguments); }

std::string line(double x, double y, double z) {
    char text[maxRecordLength];
    return std::string(text, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), text));
}

// A route walked at 1.4 m/s with a walker's sway, as the walked sample: 80 m straight, 30 m
// into an arc of `radius` for 60 m, 30 m out, 80 m straight, climbing 2 % over the curve.
std::string walkedCurve(double radius, double startX = 500, double startY = -800) {
    const double parts[][3] = {{80, 0, 0}, {30, 0, -1 / radius}, {60, -1 / radius, -1 / radius}, {30, -1 / radius, 0}, {80, 0, 0}};
    std::mt19937 random(3);
    std::normal_distribution<double> jitter(0, 0.005);
    double x = startX, y = startY, z = 20, h = 0.7, s = 0;
    const double step = 1.4 / 60;
    std::string text;
    for (const auto& [length, k0, k1] : parts)
        for (int i = 0; i < static_cast<int>(length / step); ++i) {
            h += (k0 + (k1 - k0) * (i + 0.5) * step / length) * step;
            x += step * std::cos(h), y += step * std::sin(h), s += step;
            if (s >= 80 && s <= 200) z += 0.02 * step;
            const double sway = 0.2 * std::sin(2 * M_PI * s / 9) + 0.08 * std::sin(2 * M_PI * s / 3.7);
            text += line(x - sway * std::sin(h) + jitter(random), y + sway * std::cos(h) + jitter(random), z);
        }
    return text;
}

// `walks` straight walks of `length` metres along x, each `apart` metres on from the last,
// at the height the function gives.
template <typename Height>
std::string walks(int count, double length, double apart, Height height) {
    std::string text;
    for (int w = 0; w < count; ++w)
        for (int i = 0; i <= static_cast<int>(length / 0.5); ++i) text += line(w * (length + apart) + i * 0.5, 0, height(w));
    return text;
}

struct TextBox {
    double left, top, right, bottom;
    std::string fill, text;
};

struct Drawing {
    double width = 0, height = 0;
    std::vector<TextBox> texts;
    std::map<std::string, std::vector<std::string>> paths;  // by stroke, each path's d
    std::string source;
};

// Each text's box as it is inked (0.55 em a character, from 0.72 em above the baseline to
// 0.2 below), with the font size, anchor and fill it inherits, and each path by its stroke.
const char* const readDrawing = R"(
import sys, xml.etree.ElementTree as ET
S = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
w, h = root.get('viewBox').split()[2:]
print('canvas', w, h, sep='\t')
def walk(e, inherited):
    a = dict(inherited)
    for k in ('font-size', 'text-anchor', 'fill', 'stroke'):
        if e.get(k) is not None: a[k] = e.get(k)
    if e.tag == S + 'text':
        text = ''.join(e.itertext())
        size = float(a.get('font-size', 16)); width = 0.55 * size * len(text); x = float(e.get('x')); y = float(e.get('y'))
        left = {'middle': x - width / 2, 'end': x - width}.get(a.get('text-anchor'), x)
        print('text', left, y - 0.72 * size, left + width, y + 0.2 * size, a.get('fill', '#000000'), text, sep='\t')
        return
    if e.tag == S + 'path': print('path', a.get('stroke', ''), e.get('d'), sep='\t')
    for child in e: walk(child, a)
walk(root, {})
)";

Drawing parse(const std::string& svg) {
    writeFile("read-drawing.py", readDrawing);
    Drawing drawing;
    const int status = std::system(("python3 read-drawing.py " + svg + " > drawing.txt 2> drawing-errors.txt").c_str());
    EXPECT_EQ(status, 0) << "not well-formed XML: " << readFile("drawing-errors.txt");
    std::istringstream in(readFile("drawing.txt"));
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields[0] == "canvas") drawing.width = std::stod(fields[1]), drawing.height = std::stod(fields[2]);
        if (fields[0] == "text" && fields.size() >= 6)
            drawing.texts.push_back({std::stod(fields[1]), std::stod(fields[2]), std::stod(fields[3]), std::stod(fields[4]), fields[5],
                                     fields.size() > 6 ? fields[6] : ""});
        if (fields[0] == "path" && fields.size() >= 3) drawing.paths[fields[1]].push_back(fields[2]);
    }
    drawing.source = readFile(svg);
    return drawing;
}

// Every label on the canvas and clear of every other.
void expectReadable(const Drawing& d, const std::string& what) {
    ASSERT_FALSE(d.texts.empty()) << what;
    for (std::size_t i = 0; i < d.texts.size(); ++i) {
        const TextBox& a = d.texts[i];
        EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= d.width && a.bottom <= d.height)
            << what << ": \"" << a.text << "\" leaves the canvas (" << a.left << ", " << a.top << ", " << a.right << ", "
            << a.bottom << ") of " << d.width << " x " << d.height;
        for (std::size_t j = i + 1; j < d.texts.size(); ++j) {
            const TextBox& b = d.texts[j];
            const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            EXPECT_FALSE(overlap) << what << ": \"" << a.text << "\" overlaps \"" << b.text << "\"";
        }
    }
}

// The texts of one colour that read as `pattern` whole.
std::size_t countTexts(const Drawing& d, const std::string& fill, const std::string& pattern) {
    const std::regex whole(pattern);
    std::size_t n = 0;
    for (const TextBox& t : d.texts) n += t.fill == fill && std::regex_match(t.text, whole);
    return n;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

constexpr const char* tightColour = "#007a38";  // the tight stretches' figures
constexpr const char* arcColour = "#2c7bb6";
constexpr const char* markColour = "#666666";

TEST_F(TrackCheckDrawing, ACurveAtItsLimitIsOneStretchLabelledOnceAndNoLabelsCollide) {
    struct Case {
        const char* what;
        double radius;
        const char* options;
        std::size_t stretchLabels;  // on the whole drawing: the map only
    };
    const Case cases[] = {
        {"walked R 150 at --min-radius 150", 150, "--min-radius 150", 1},
        {"walked R 100 at --min-radius 150", 100, "--min-radius 150", 1},
        {"walked R 40 at the default 150", 40, "", 1},
        {"walked R 120 with --fit", 120, "--fit --out fair.dat", 1},
        {"walked R 300: nothing flagged", 300, "", 0},
    };
    for (const Case& c : cases) {
        writeFile("walk.dat", walkedCurve(c.radius));
        ASSERT_LE(trackcheck("walk.dat --svg walk.svg " + std::string(c.options)), 1) << c.what << readFile("out.txt");
        const Drawing d = parse("walk.svg");
        expectReadable(d, c.what);
        EXPECT_EQ(countTexts(d, tightColour, "R [0-9]+ m"), c.stretchLabels) << c.what;
        // one label an arc: the blue arc label only where no stretch label stands for it
        std::size_t arcLabels = 0;
        for (const TextBox& t : d.texts)
            if (t.fill == arcColour && std::regex_match(t.text, std::regex("R [0-9]+")))
                arcLabels += std::fabs(std::stod(t.text.substr(2)) - c.radius) < 0.05 * c.radius;
        EXPECT_EQ(arcLabels, c.stretchLabels == 0 ? 1u : 0u) << c.what;
        const bool arcKey = d.source.find(">R 120: an arc's radius<") != std::string::npos;
        EXPECT_EQ(arcKey, c.stretchLabels == 0) << c.what << ": the legend names the arc label where one is drawn";
        EXPECT_NE(d.source.find(">outlined: radius under "), std::string::npos) << c.what;
        const std::string report = readFile("out.txt");
        EXPECT_NE(report.find(c.stretchLabels == 1 ? "tighter than 150 m: 1\n" : "tighter than 150 m: 0\n"), std::string::npos)
            << c.what << report;
    }
}

TEST_F(TrackCheckDrawing, WithTheFitItDrawsTheFairTrackAndMarksWhereTheRecordsLieFarthest) {
    writeFile("walk.dat", walkedCurve(120));
    ASSERT_EQ(trackcheck("walk.dat --svg plain.svg"), 0);
    ASSERT_EQ(trackcheck("walk.dat --svg fit.svg --fit --out fair.dat"), 0);
    const Drawing plain = parse("plain.svg"), fit = parse("fit.svg");
    EXPECT_EQ(plain.paths.count("#111111"), 0u) << "no fair track without --fit";
    ASSERT_EQ(fit.paths.count("#111111"), 1u) << "the fair track, drawn over the route";
    EXPECT_GT(fit.paths.at("#111111")[0].size(), 100u);
    EXPECT_EQ(countTexts(fit, "#c00000", "0\\.3[0-9] m off"), 1u) << "the farthest record, 0.34 m off, marked and labelled";
    EXPECT_NE(fit.source.find(">black: the fair track<"), std::string::npos);
    EXPECT_EQ(plain.source.find("farthest"), std::string::npos);
}

TEST_F(TrackCheckDrawing, DistanceMarksRunAlongTheWholeTrackAndNeverRepeat) {
    // Four segments of 200 m: marks at 50 m steps would repeat "50 m" four times if counted per segment.
    writeFile("four.dat", walks(4, 200, 30, [](int) { return 5.0; }));
    ASSERT_EQ(trackcheck("four.dat --svg four.svg"), 0) << readFile("out.txt");
    const Drawing d = parse("four.svg");
    expectReadable(d, "four segments");
    std::set<std::string> seen;
    std::size_t marks = 0;
    for (const TextBox& t : d.texts)
        if (t.fill == markColour) {
            ++marks;
            EXPECT_TRUE(seen.insert(t.text).second) << "\"" << t.text << "\" twice";
        }
    EXPECT_GE(marks, 4u);
    EXPECT_NE(d.source.find("along the track<"), std::string::npos) << "the legend says how they count";
}

TEST_F(TrackCheckDrawing, AShortGapIsRingedAndALongOneIsNot) {
    struct Case {
        const char* what;
        double gap;  // metres, on a track 1 km long either side
        bool ringed;
    };
    const Case cases[] = {{"a 3 m gap", 3, true}, {"a 300 m gap", 300, false}};
    for (const Case& c : cases) {
        writeFile("gap.dat", walks(2, 1000, c.gap, [](int) { return 5.0; }));
        ASSERT_EQ(trackcheck("gap.dat --gap 2 --svg gap.svg"), 0) << readFile("out.txt");
        const std::string svg = readFile("gap.svg");
        const std::size_t rings = svg.find("<g fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\">");
        ASSERT_NE(rings, std::string::npos) << c.what;
        const bool ring = svg.compare(svg.find('\n', rings) + 1, 7, "<circle") == 0;
        EXPECT_EQ(ring, c.ringed) << c.what;
        EXPECT_NE(svg.find(">g1</text>"), std::string::npos) << c.what << ": named either way";
    }
}

TEST_F(TrackCheckDrawing, TheSideTableCountsWhatIsPastItsLimitAndNothingBefore) {
    struct Case {
        int segments;
        const char* segmentsMore;  // the row after the 24 listed, or null
        const char* gapsMore;
    };
    const Case cases[] = {{24, nullptr, nullptr}, {25, "... and 1 more (see the report)", nullptr},
                          {26, "... and 2 more (see the report)", "... and 1 more (see the report)"}};
    for (const Case& c : cases) {
        writeFile("walks.dat", walks(c.segments, 20, 15, [](int) { return 5.0; }));
        ASSERT_EQ(trackcheck("walks.dat --svg walks.svg"), 0) << readFile("out.txt");
        const Drawing d = parse("walks.svg");
        expectReadable(d, std::to_string(c.segments) + " segments");
        std::vector<std::string> more;
        for (const TextBox& t : d.texts)
            if (t.text.rfind("... and ", 0) == 0) more.push_back(t.text);
        std::vector<std::string> expected;
        if (c.segmentsMore) expected.push_back(c.segmentsMore);
        if (c.gapsMore) expected.push_back(c.gapsMore);
        EXPECT_EQ(more, expected) << c.segments << " segments";
        EXPECT_NE(d.source.find(">24: lines "), std::string::npos) << "the 24th segment listed";
        EXPECT_EQ(d.source.find(">25: lines "), std::string::npos) << "and no 25th";
    }
}

// The profile's line, as the pen moves: every step it draws, in pixels.
std::vector<std::pair<double, double>> penSteps(const std::string& d) {
    std::vector<std::pair<double, double>> steps;
    double x = 0, y = 0;
    for (std::size_t i = 0; i < d.size();) {
        const char command = d[i++];
        char* end = nullptr;
        const double a = std::strtod(d.c_str() + i, &end);
        i = static_cast<std::size_t>(end - d.c_str());
        double b = 0;
        if (command != 'V') b = std::strtod(d.c_str() + i, &end), i = static_cast<std::size_t>(end - d.c_str());
        if (command == 'M') x = a, y = b;
        if (command == 'L') steps.push_back({a - x, b - y}), x = a, y = b;
        if (command == 'V') steps.push_back({0, a - y}), y = a;
    }
    return steps;
}

TEST_F(TrackCheckDrawing, TheHeightProfileDrawsNoCliffAcrossAGapAndAClimbAsALine) {
    // 150 walks, each level, at 5 m and 15 m by turns: a column shared by two walks would draw
    // a cliff of the whole range across each gap.
    writeFile("walks.dat", walks(150, 10, 3, [](int w) { return w % 2 ? 15.0 : 5.0; }));
    ASSERT_EQ(trackcheck("walks.dat --svg walks.svg"), 0) << readFile("out.txt");
    const Drawing walked = parse("walks.svg");
    ASSERT_EQ(walked.paths.count("#333333"), 1u);
    double tallest = 0;
    for (const auto& [dx, dy] : penSteps(walked.paths.at("#333333")[0])) tallest = std::max(tallest, std::fabs(dy));
    EXPECT_LT(tallest, 2) << "pixels: a level walk is level, and no line joins two walks";

    // A steady climb of 10 m over 1 km: each step of the line is short, not a staircase of
    // flats and risers.
    std::string climb;
    for (int i = 0; i <= 20000; ++i) climb += line(i * 0.05, 0, 10 + i * 0.0005);
    writeFile("climb.dat", climb);
    ASSERT_EQ(trackcheck("climb.dat --svg climb.svg"), 0) << readFile("out.txt");
    const Drawing climbed = parse("climb.svg");
    ASSERT_EQ(climbed.paths.count("#333333"), 1u);
    std::size_t steps = 0, risers = 0;
    for (const auto& [dx, dy] : penSteps(climbed.paths.at("#333333")[0])) {
        ++steps;
        risers += dx < 0.01 && std::fabs(dy) > 0.01;
    }
    EXPECT_GT(steps, 600u) << "a step a pixel column";
    EXPECT_EQ(risers, 0u) << "no vertical riser on a steady climb";
}

// Where an arc meets a straight with no transition the curvature steps at the meeting: the line
// must not run a ramp across the straight before it, nor across the arc.
TEST_F(TrackCheckDrawing, TheCurvatureStepsWhereAnArcMeetsAStraight) {
    std::string text;
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i * 0.3 < 300 + 50 * M_PI + 300; ++i) {
        const double s = i * 0.3;
        if (s > 300 && s <= 300 + 50 * M_PI) heading += 0.3 / 100;
        x += 0.3 * std::cos(heading), y += 0.3 * std::sin(heading);
        text += line(x, y, 10);
    }
    writeFile("arc.dat", text);
    ASSERT_EQ(trackcheck("arc.dat --svg arc.svg"), 0) << readFile("out.txt");
    const Drawing drawn = parse("arc.svg");
    ASSERT_EQ(drawn.paths.count("#2c7bb6"), 1u);
    std::size_t ramps = 0, steps = 0;
    for (const auto& [dx, dy] : penSteps(drawn.paths.at("#2c7bb6")[0])) {
        ramps += dx > 3 && std::fabs(dy) > 3;
        steps += dx < 1 && std::fabs(dy) > 3;
    }
    EXPECT_EQ(ramps, 0u) << drawn.paths.at("#2c7bb6")[0];
    EXPECT_EQ(steps, 2u) << drawn.paths.at("#2c7bb6")[0];
}

TEST_F(TrackCheckDrawing, TheLegendNamesEveryMarkAndClaimsTheRecordsOnlyWhereTheyShow) {
    // A clean track: the records lie under the route, so the drawing does not claim to show them.
    std::string rail;
    for (int i = 0; i <= 4000; ++i) rail += line(i * 0.25, 0.0002 * i * i * 0.0625 / 10, 5);
    writeFile("rail.dat", rail);
    ASSERT_EQ(trackcheck("rail.dat --svg rail.svg --smooth off"), 0);
    EXPECT_EQ(readFile("rail.svg").find("grey: the records"), std::string::npos);
    // And level: its one height is labelled once, not at every band of the height scale.
    EXPECT_EQ(readFile("rail.svg").find("text-anchor=\"middle\" font-size=\"12.4\">5.0<"), std::string::npos);
    EXPECT_NE(readFile("rail.svg").find(">5.0, level throughout<"), std::string::npos);
    // A wide sway on a short walk stands clear of its centre line.
    std::string sway;
    for (int i = 0; i <= 2000; ++i) sway += line(i * 0.02, 1.5 * std::sin(i * 0.02 * 2 * M_PI / 8), 5);
    writeFile("sway.dat", sway);
    ASSERT_EQ(trackcheck("sway.dat --svg sway.svg"), 0);
    EXPECT_NE(readFile("sway.svg").find(">grey: the records, where off it<"), std::string::npos);

    // Gaps, starts, ends, marks, flags and panels all named.
    writeFile("two.dat", walks(2, 100, 3000, [](int w) { return 5.0 + 60 * w; }) + walkedCurve(40, 9000, 0));
    ASSERT_EQ(trackcheck("two.dat --svg two.svg"), 0) << readFile("out.txt");
    const Drawing d = parse("two.svg");
    expectReadable(d, "three panels");
    for (const char* key : {"\xE2\x97\x8F start", "\xE2\x96\xA0 end", "\xE2\x97\x8B gap, ringed where short", "along the track",
                            "outlined: steeper than 4 %", "outlined: radius under 150 m", "each panel at its own scale"})
        EXPECT_NE(d.source.find(key), std::string::npos) << key;
}

TEST_F(TrackCheckDrawing, TheSideTableShowsLongLinesWholeWithinTheCanvas) {
    // Four kinds of bad line, among them the longest message, and more starts than are numbered.
    std::string text = walks(70, 5, 5, [](int) { return 5.0; });
    text += "1.000000 2.\r\n" + std::string("1.0 2.0 3.0 0 5\r\n") + "x y z 0\r\n" + "1.000000 2.000000 3.000000 1\r\n";
    writeFile("many.dat", text);
    ASSERT_EQ(trackcheck("many.dat --svg many.svg"), 1) << readFile("out.txt");
    const Drawing d = parse("many.svg");
    expectReadable(d, "seventy walks and four bad lines");
    EXPECT_EQ(occurrences(d.source, "..."), occurrences(d.source, "... and ")) << "no line cut short with an ellipsis";
    EXPECT_NE(d.source.find(">4 bad lines, 1 of them cut off<"), std::string::npos);
}

// The element writer escapes each attribute's value and the text once, drops control
// characters, and keeps the attributes in the order given.
TEST(SvgElementWriter, EscapesValuesAndTextOnceInTheOrderGiven) {
    using drawing::element, drawing::group, drawing::openTag, drawing::shortest, drawing::tenths, drawing::whole;
    struct Case {
        const char* what;
        std::string written, expected;
    };
    const Case cases[] = {
        {"an empty element", element("circle", {{"cx", tenths(1.26)}, {"cy", whole(-0.4)}, {"r", "2.2"}}),
         "<circle cx=\"1.3\" cy=\"-0\" r=\"2.2\"/>\n"},
        {"a value and a text to escape", element("text", {{"fill", "a\"b<c>&d"}, {"x", shortest(2.5)}}, "x < y & \"z\"\x01!"),
         "<text fill=\"a&quot;b&lt;c&gt;&amp;d\" x=\"2.5\">x &lt; y &amp; &quot;z&quot;!</text>\n"},
        {"text already escaped is escaped again, as text", element("text", {}, "&amp;"), "<text>&amp;amp;</text>\n"},
        {"a group", group({{"fill", "#333333"}, {"stroke-width", "1.5"}}, "<circle/>\n"),
         "<g fill=\"#333333\" stroke-width=\"1.5\">\n<circle/>\n</g>\n"},
        {"an empty group", group({{"fill", "none"}}, ""), "<g fill=\"none\">\n</g>\n"},
        {"an open tag", openTag("svg", {{"viewBox", "0 0 10 20"}}), "<svg viewBox=\"0 0 10 20\">\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

// A file's name in the drawing's title is escaped once: neither raw markup nor &amp;amp;.
TEST_F(TrackCheckDrawing, TheTitleEscapesTheFileNameOnce) {
    writeFile("R&D <1>.dat", walks(1, 200, 0, [](int) { return 5.0; }));
    ASSERT_EQ(trackcheck("'R&D <1>.dat' --svg title.svg"), 0) << readFile("out.txt");
    const std::string svg = readFile("title.svg");
    EXPECT_NE(svg.find(">R&amp;D &lt;1&gt;.dat \xE2\x80\x94 "), std::string::npos) << svg.substr(0, 600);
    EXPECT_EQ(svg.find("&amp;amp;"), std::string::npos);
    EXPECT_EQ(svg.find("<1>"), std::string::npos);
}

}  // namespace
