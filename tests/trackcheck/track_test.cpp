// trackcheck's reading of lines, its segments, and its grade and curve figures on
// tracks whose answers are known.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "trackcheck/exports.h"
#include "trackcheck/lines.h"
#include "trackcheck/report.h"
#include "trackcheck/records.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

// One input line and the exact text checkLine must return for it. An empty problem means the line
// is accepted as a record.
struct LineCase {
    const char* line;
    const char* problem;  // "" for a well-formed record
};

// The rows also fix which complaint wins. Two spaces in a row make five fields, yet the empty
// second field is named rather than the count. A leading space before three numbers makes four
// fields with an empty first one, so the line is not called cut off. A tab separates nothing, so
// that row has three fields. Seven fields, or eight whose fourth is 0, read as two records run
// together; eight with another fourth field get the plain count message.
const LineCase lineCases[] = {
    // line (without its break)             what trackcheck says
    {"-12.500000 300.250000 29.000000 0",   ""},
    {"1 2 3 0",                             ""},
    {"-0.5 .5 5. 0",                        ""},
    {"",                                    "blank line"},
    {"1.000000 2.000000 3.000000 0 0",      "expected 4 fields separated by single spaces, found 5"},
    {"1.000000  2.000000 3.000000 0",       "second field (y) is empty (a space too many?)"},
    {" 1.000000 2.000000 3.000000",         "first field (x) is empty (a space too many?)"},
    {"1.000000\t2.000000 3.000000 0",       "expected 4 fields separated by single spaces, found 3"},
    {"1,5 2.000000 3.000000 0",             "first field (x) is not a number: \"1,5\""},
    {"1.000000 abc 3.000000 0",             "second field (y) is not a number: \"abc\""},
    {"1.000000 2.000000 1e5 0",             "third field (z) is not a number: \"1e5\""},
    {"1.000000 2.000000 3.000000 1",        "fourth field is not 0: \"1\""},
    {"1.000000 2.000000 3.000000 0.0",      "fourth field is not 0: \"0.0\""},
    {"1.000000 2.000000 3.000000 0\x01",    "fourth field is not 0: \"0\\x01\""},
    {"1 2 3 04 5 6 0",                      "two records on one line"},   // glued onto an unfinished line
    {"1 2 3 0 4 5 6 0",                     "two records on one line"},
    {"1 2 3 5 4 5 6 0",                     "expected 4 fields separated by single spaces, found 8"},  // its fourth is no 0
    {"1.000000 2.",                         "a record cut off after 2 fields (the game probably closed while writing it)"},
    {"1.000000 2.000000 3.000000",          "a record cut off after 3 fields (the game probably closed while writing it)"},
    {"1.000000 2.000000 nan 0",             "third field (z) is nan: the game gave a non-finite coordinate, which no track can use"},
    {"-inf 2.000000 3.000000 0",            "first field (x) is -inf: the game gave a non-finite coordinate, which no track can use"},
    {"1000000000000000000000000000000000000000.000000 2 3 0",
                                            "first field (x) is beyond the game's float range (3.4e38), so the game cannot have written it"},
    {"340282346638528859811704183484516925440.000000 2 3 0", ""},   // the largest float
};

TEST(TrackLines, SayWhatIsWrongWithEachKindOfLine) {
    for (const LineCase& c : lineCases) {
        TrackPoint point{};
        // The whole message is compared here, so any rewording in checkLine must be matched in the
        // table. The walk test further down compares just the start of each message.
        EXPECT_EQ(checkLine(c.line, point), c.problem) << '"' << c.line << '"';
    }
}

// Collects what a walk reports.
struct Collected : TrackListener {
    // Line number and message of each rejected line, in the order the walk reports them.
    std::vector<std::pair<std::uint64_t, std::string>> bad;
    std::vector<TrackPoint> points;
    std::vector<std::size_t> segmentOf;
    std::size_t segment = 0;
    void badLine(std::uint64_t line, const std::string& problem) override { bad.push_back({line, problem}); }
    void segmentStart(std::size_t s) override { segment = s; }
    void point(const TrackPoint& p) override {
        points.push_back(p);
        segmentOf.push_back(segment);
    }
};

// A whole file given as text, with the number of records the walk must count and the lines it must
// complain about. The text is a std::string because some cases contain NUL bytes, which would end
// a plain C string early.
struct FileCase {
    const char* name;
    std::string text;
    std::uint64_t records;
    std::vector<std::pair<std::uint64_t, std::string>> bad;  // a prefix of each message
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(TrackLines, NameTheLineEndsAndEncodingsEditorsLeaveOnceNotOnEveryLine) {
    // A line that carries a complaint does not count as a record, even where the complaint is
    // about its line end: three CR-only lines give 2 records, and 30000 + 1000 lines give 30999. A
    // last line without its break is cut off even if it has all four fields, as "7 8 9 0" shows.
    // Literals are split after \xBF, \xFE and \0 because a digit that follows directly would be
    // taken into the escape. The UTF-16 text needs its explicit length of 20, or it would stop at
    // the first NUL.
    const FileCase cases[] = {
        {"CR LF, LF, blank and cut-off lines", "1 2 3 0\r\n4 5 6 0\n\r\nbad\r\n7 8 9 0", 2,
         {{3, "blank line"}, {4, "expected 4 fields"}, {5, "last line is cut off"}}},
        {"cut inside a field at the end", "1 2 3 0\r\n1.000000 2.", 1, {{2, "last line is cut off"}}},
        {"CR CR LF after a lone CR", "1 2 3 0\r\r\n4 5 6 0\r\n", 1, {{1, "an extra CR before the line break"}}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "1 2 3 0\r\n4 5 6 0\r\n", 1, {{1, "the file starts with a UTF-8 byte-order mark"}}},
        {"CR-only line ends", "1 2 3 0\r4 5 6 0\r7 8 9 0\r", 2, {{1, "the lines end in CR alone"}}},
        {"UTF-16", std::string("\xFF\xFE" "1\0 \0" "2\0 \0" "3\0 \0" "0\0\r\0\n\0", 20), 0, {{1, "the file is UTF-16 text"}}},
        {"a line past any record's length", std::string(5000, ' ') + "\n1 2 3 0\n", 1, {{1, "line is 5000 bytes long"}}},
        {"NUL bytes a crash left, then records", std::string(4096, '\0') + "\r\n1 2 3 0\r\n4 5 6 0\r\n7 8 9 0\r\n", 3,
         {{1, "4096 NUL bytes, probably left by a crash"}}},
        {"a short CR-only start, then CR LF", "1 2 3 0\r4 5 6 0\r7 8 9 0\r\n1 1 1 0\r\n2 2 2 0\r\n", 4,
         {{1, "the lines end in CR alone"}}},
        {"CR-only past the first bytes, then CR LF", repeated("1.000000 2.000000 3.000000 0\r", 30) + repeated("4 5 6 0\r\n", 5), 34,
         {{1, "the lines end in CR alone"}}},
        {"CR-only for longer than any record, then CR LF", repeated("1.000000 2.000000 3.000000 0\r", 30000) +
             repeated("4 5 6 0\r\n", 1000), 30999, {{1, "the lines end in CR alone"}}},
        {"a lone CR inside a long line of LF line ends", std::string(5000, 'x') + "\r1 2 3 0\n4 5 6 0\n", 2,
         {{1, "the lines end in CR alone"}}},
        {"a lone CR at the very end of CR LF lines", "1 2 3 0\r\n4 5 6 0\r", 1, {{2, "last line is cut off"}}},
    };
    for (const FileCase& c : cases) {
        Collected got;
        const TrackSummary s = walkText(c.text, TrackOptions{}, &got);
        EXPECT_EQ(s.records, c.records) << c.name;
        // This must be an ASSERT: the loop below indexes got.bad by the expected count and would
        // read past its end if fewer complaints came.
        ASSERT_EQ(got.bad.size(), c.bad.size()) << c.name;
        for (std::size_t i = 0; i < c.bad.size(); ++i) {
            EXPECT_EQ(got.bad[i].first, c.bad[i].first) << c.name;
            // rfind with start position 0 can match at the very beginning and nowhere else, so a
            // result of 0 means the message starts with the expected prefix. Otherwise it gives
            // npos.
            EXPECT_EQ(got.bad[i].second.rfind(c.bad[i].second, 0), 0u) << c.name << ": " << got.bad[i].second;
        }
    }
}

// Builds one line of a track, break included, through the recorder's own formatRecord, so the
// tests read what the recorder writes. Coordinates are narrowed to float first; expected figures
// therefore need a small tolerance wherever a value has no exact float. The string is built from
// the returned length, so the buffer need not end in a NUL.
std::string record(double x, double y, double z) {
    char line[maxRecordLength];
    return std::string(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), line));
}

// Points every `step` metres along a path given by its horizontal distance s.
template <typename Path>
std::string sampled(double length, double step, Path path) {
    std::string text;
    // s is a running sum, so rounding can carry it slightly past length. The 1e-9 keeps the end
    // point in that case: 60 m at a step of 0.2 gives 301 records, both ends included.
    for (double s = 0; s <= length + 1e-9; s += step) {
        double x, y, z;
        path(s, x, y, z);
        text += record(x, y, z);
    }
    return text;
}

TEST(TrackFigures, KnownTracksGiveTheirHandWorkedFigures) {
    // A straight ramp: 200 m at 6 %, points every 0.25 m.
    {
        // The direction (0.6, 0.8) has length 1, so d is the true horizontal distance and the
        // height gained per metre is exactly the grade: 0.06, or 6 %.
        const TrackSummary s = walkText(sampled(200, 0.25, [](double d, double& x, double& y, double& z) {
            x = 100 + d * 0.6, y = -50 + d * 0.8, z = 10 + 0.06 * d;
        }), TrackOptions{});
        ASSERT_EQ(s.segments.size(), 1u);
        ASSERT_TRUE(s.segments[0].steepestClimb);
        EXPECT_NEAR(s.segments[0].steepestClimb->percent, 6.0, 0.01);
        // The ramp never falls, so the descent must be absent rather than reported as a figure of
        // zero.
        EXPECT_FALSE(s.segments[0].steepestDescent);
        EXPECT_FALSE(s.segments[0].tightestCurve) << "a straight track has no radius";
    }
    // A circle of radius 50 sampled every 0.1 m: 50 within 1 %, the ramp's grade down.
    {
        // Dividing d by the radius gives the angle, so d is again metres along the path. The path
        // stops at nine tenths of the circle, about 283 m, and so never returns to its start.
        const TrackSummary s = walkText(sampled(2 * M_PI * 50 * 0.9, 0.1, [](double d, double& x, double& y, double& z) {
            x = 300 + 50 * std::cos(d / 50), y = 200 + 50 * std::sin(d / 50), z = 40 - 0.02 * d;
        }), TrackOptions{});
        ASSERT_EQ(s.segments.size(), 1u);
        ASSERT_TRUE(s.segments[0].tightestCurve);
        EXPECT_NEAR(s.segments[0].tightestCurve->radius, 50, 0.5);
        ASSERT_TRUE(s.segments[0].steepestDescent);
        EXPECT_NEAR(s.segments[0].steepestDescent->percent, -2.0, 0.01);
    }
    // An S-curve: 60 m of radius 30 to the left, then 60 m of radius 80 to the right.
    // The tightest is the first, and --min-radius 50 flags only that stretch.
    {
        // Starts at the origin heading along x and turns left about (0, 30). After d metres the
        // heading is d / 30 radians.
        std::string text = sampled(60, 0.2, [](double d, double& x, double& y, double& z) {
            x = 30 * std::sin(d / 30), y = 30 - 30 * std::cos(d / 30), z = 0;
        });
        // The first curve ends at (ex, ey) with a heading of a = 2 radians. The second curve is
        // built from these so that position and direction both carry on without a kink, which
        // would itself read as a tight curve.
        const double a = 60.0 / 30, ex = 30 * std::sin(a), ey = 30 - 30 * std::cos(a);
        // The second curve's first sample is the point where the first one ended. The substr at
        // the end cuts that record off by its length, so the join is not a repeated record.
        text += sampled(60, 0.2, [&](double d, double& x, double& y, double& z) {
            // Continues in the same direction, now turning right about a centre 80 m to that side.
            const double cx = ex + 80 * std::sin(a), cy = ey - 80 * std::cos(a), b = a - d / 80;
            // b is the heading, which falls as the path turns right. At d = 0 it equals a, and the
            // 80 m terms cancel to give (ex, ey) again.
            x = cx - 80 * std::sin(b), y = cy + 80 * std::cos(b), z = 0;
        }).substr(record(ex, ey, 0).size());
        TrackOptions options;
        options.minRadius = 50;
        const TrackSummary s = walkText(text, options);
        ASSERT_EQ(s.segments.size(), 1u);
        ASSERT_TRUE(s.segments[0].tightestCurve);
        EXPECT_NEAR(s.segments[0].tightestCurve->radius, 30, 0.3);
        EXPECT_LT(s.segments[0].tightestCurve->line, 300u) << "in the first curve";
        ASSERT_EQ(s.tightStretches.size(), 1u);
        EXPECT_LT(s.tightStretches[0].lastLine, 330u);
    }
}

TEST(TrackLines, TheSplitterGivesTheSameLinesFedAByteAtATime) {
    // Flattens each line to one string with its number, text, length and flags, so that two runs
    // can be compared whole. The length is recorded apart from the text because it must stay the
    // real one for a very long line.
    struct Lines : LineSink {
        std::vector<std::string> seen;
        void line(const RawLine& l) override {
            seen.push_back(std::to_string(l.number) + ":" + std::string(l.text) + ":" + std::to_string(l.length) +
                           (l.terminated ? "" : " unterminated") + (l.extraCr ? " extra CR" : ""));
        }
    };
    // Seven lines, chosen so that single-byte feeding splits whatever the splitter has to remember
    // between calls: CR from LF, the doubled CR before an LF, an overlong line, and a last line
    // without a break.
    std::string text = record(1, 2, 3) + "bad\r\n\n" + std::string(5000, 'x') + "\r\n" + record(4, 5, 6) + "1 2\r\r\n" + "7 8";
    Lines whole, bytes;
    LineSplitter all(whole);
    all.feed(text.data(), text.size());
    // finish hands over the last line, "7 8", which no line break has ended. Without it the list
    // would stop at six lines.
    all.finish();
    LineSplitter one(bytes);
    // c is a copy that changes on each turn, so the splitter must take what it needs from the byte
    // during the call and not keep the pointer.
    for (char c : text) one.feed(&c, 1);
    one.finish();
    EXPECT_EQ(bytes.seen, whole.seen);
    ASSERT_EQ(whole.seen.size(), 7u);
    // Index 3 is the line of 5000 x's. Taking everything from the last colon also shows that no
    // "unterminated" or "extra CR" mark follows the length.
    EXPECT_EQ(whole.seen[3].substr(whole.seen[3].rfind(':')), ":5000") << "a long line keeps its real length, less its CR";
}

TEST(TrackLines, CrLfLinesAfterAFileOfCrLineEndsAreStillRecords) {
    // The first bytes read have no LF at all, so the file is read as CR-only; the CR LF
    // lines appended later must not start with a stray LF.
    struct Lines : LineSink {
        std::vector<std::string> seen;
        void line(const RawLine& l) override { seen.emplace_back(l.text); }
    } lines;
    LineSplitter splitter(lines);
    const std::string crOnly = repeated("1.000000 2.000000 3.000000 0\r", 30), crLf = repeated("4 5 6 0\r\n", 5);
    // The two kinds of line end go in as separate feeds, so the splitter has to settle on CR while
    // it has seen no LF.
    splitter.feed(crOnly.data(), crOnly.size());
    splitter.feed(crLf.data(), crLf.size());
    splitter.finish();
    ASSERT_EQ(lines.seen.size(), 35u);
    // Indexes 30 to 34 are the CR LF lines. If CR went on ending lines alone, each LF would open
    // the next line and the text would be "\n4 5 6 0".
    for (std::size_t i = 30; i < 35; ++i) EXPECT_EQ(lines.seen[i], "4 5 6 0") << "line " << i + 1;
}

TEST(TrackFigures, TheAutomaticGapRuleSitsOnItsFloorAndItsRatio) {
    // Walking steps of `pace`, then one jump, then more steps: is the jump a gap?
    struct GapCase {
        double pace, jump;
        bool gap, untold;  // untold: the gaps line says no rule can tell
    };
    // A gap needs both tests passed: a jump over the 3.5 m floor and about 5 times the local pace.
    // The rows straddle each limit, 3.4 against 3.6 m and 4.9 against 5.1 times. A jump over the
    // floor but short of the ratio is no gap and is counted as untold; one under the floor is
    // neither.
    const GapCase cases[] = {
        {0.02, 3.4, false, false},  // 170 times the pace, but under the 3.5 m floor: a step into a vehicle
        {0.02, 3.6, true, false},   // over the floor and the ratio
        {0.8, 3.95, false, true},   // over the floor, but 4.9 times the pace (and steps of one length: the same)
        {0.8, 4.05, true, false},   // 5.1 times
        {1.0, 2.9, false, false},   // 2.9 times, and under the floor: a tick longer than the others
        {1.2, 3.7, false, true},    // 3.1 times: the game stuttering, or a short release
        {1.0, 5.1, true, false},    // 5.1 times
    };
    for (const GapCase& c : cases) {
        std::string text;
        double x = 0;
        for (int i = 0; i < 40; ++i) text += record(x += c.pace, 0, 0);
        text += record(x, 0, 0);  // a repeat just before the jump stays in the first segment
        // The loop below adds one pace before it writes its first record, so that pace is taken
        // off here. With a pace of 0.8 and a jump of 4.05, x goes from 32 to 35.25 and the next
        // record lies at 36.05, which is 4.05 m on.
        x += c.jump - c.pace;  // the step across is the jump
        for (int i = 0; i < 40; ++i) text += record(x += c.pace, 0, 0);
        const TrackSummary s = walkText(text, TrackOptions{});
        EXPECT_EQ(s.gaps.size(), c.gap ? 1u : 0u) << "pace " << c.pace << ", jump " << c.jump;
        EXPECT_EQ(s.gapReading.untold > 0, c.untold) << "pace " << c.pace << ", jump " << c.jump;
        if (c.gap && !s.segments.empty()) {
            EXPECT_EQ(s.segments[0].lastLine, 41u) << "the repeat's line ends the first segment";
        }
    }
}

TEST(TrackFigures, StretchesCoverClimbsAndDescentsFromTheirFirstLineToTheirLast) {
    // 100 m level, 100 m falling at 6 %, 100 m level, points every 0.5 m (lines 1-201, 201-401, 401-601).
    const std::string text = sampled(300, 0.5, [](double d, double& x, double& y, double& z) {
        // The clamp keeps the height level outside the middle 100 m: z is 50 up to d = 100, 47 at
        // d = 150 and 44 from d = 200 on.
        x = d, y = 0, z = 50 - 0.06 * std::clamp(d - 100, 0.0, 100.0);
    });
    TrackOptions options;
    options.maxGrade = 4;
    // Smoothing is switched off so that the grades come from the heights as written and the
    // expected lines can be worked out by hand.
    options.smooth.mode = SmoothRule::off;
    const TrackSummary s = walkText(text, options);
    ASSERT_EQ(s.steepStretches.size(), 1u) << "a descent is as steep as a climb";
    EXPECT_NEAR(s.steepStretches[0].worst, -6, 0.01);
    // The grade is measured over the 20 m ahead, so the stretch starts a little before the descent.
    EXPECT_NEAR(static_cast<double>(s.steepStretches[0].firstLine), 201 - 20 / 0.5 / 3, 14);
    EXPECT_NEAR(static_cast<double>(s.steepStretches[0].lastLine), 401, 14);
}

TEST(TrackFigures, StretchesLessThanAWindowApartAreOneAndFartherOnesTwo) {
    // Grades of 5 % and 3.2 % by turns, each run `run` metres long: measured over the 20 m window,
    // the grade flickers about the limit of 4 % where the runs are short. Then a climb and a descent.
    struct Case {
        const char* what;
        double run;           // metres of each grade
        std::size_t stretches;
    };
    // With 7 m runs a 20 m window holds between 7 and 13 m of the steeper grade, so its average
    // swings between 3.83 % and 4.37 %. It crosses the limit again and again, but the dips are too
    // short to end the stretch.
    const Case cases[] = {
        {"flickering about the limit every 7 m: one stretch", 7, 1},
        {"every 15 m, dips under the 20 m window: one", 15, 1},
        {"every 60 m, dips longer than the window: one a steep run", 60, 3},
    };
    for (const Case& c : cases) {
        // Six runs that begin with the steep grade, so three are steep and three are not. That is
        // where the count of 3 for the 60 m case comes from.
        const std::string text = sampled(6 * c.run, 0.5, [&](double d, double& x, double& y, double& z) {
            // the height climbed by d: 5 % and 3 % by turns
            double climbed = 0;
            // Adds up the height in 0.5 m pieces, the same step as the samples. An even run number
            // climbs at 5 %, an odd one at 3.2 %.
            for (double at = 0; at < d; at += 0.5) climbed += 0.5 * (static_cast<int>(at / c.run) % 2 ? 0.032 : 0.05);
            x = d, y = 0, z = climbed;
        });
        TrackOptions options;
        options.maxGrade = 4;
        options.smooth.mode = SmoothRule::off;
        const TrackSummary s = walkText(text, options);
        EXPECT_EQ(s.steepStretches.size(), c.stretches) << c.what;
        // The count is kept apart from the list of stretches, and the two must agree here.
        EXPECT_EQ(s.steepStretchCount, c.stretches) << c.what;
        if (!s.steepStretches.empty()) {
            EXPECT_GT(s.steepStretches[0].worst, 4.3) << c.what << ": the worst figure";
        }
    }
    // A climb and a descent side by side are two, however near.
    const std::string peak = sampled(100, 0.5, [](double d, double& x, double& y, double& z) {
        x = d, y = 0, z = d < 50 ? 0.06 * d : 0.06 * (100 - d);
    });
    TrackOptions options;
    options.maxGrade = 4;
    options.smooth.mode = SmoothRule::off;
    EXPECT_EQ(walkText(peak, options).steepStretches.size(), 2u);
}

TEST(TrackFigures, SegmentsSplitAtGapsAndLeaveThemOutOfTheLength) {
    // 0 -> 5 -> same (a repeat) -> 17 (12 up) -> a 97 m jump: with --gap 25, two segments.
    const std::string text = record(0, 0, 0) + record(3, 4, 0) + record(3, 4, 0) + record(3, 4, 12) + record(100, 4, 12) +
                             record(101, 4, 12);
    TrackOptions fixed;
    // The false turns the automatic rule off, and 25 is then the fixed limit in metres. The 12 m
    // climb stays inside a segment and the 97 m jump does not.
    fixed.gap = {false, 25};
    const TrackSummary s = walkText(text, fixed);
    EXPECT_EQ(s.records, 6u);
    // The repeat is still one of the 6 records; it is counted here as well, not taken out of the
    // total.
    EXPECT_EQ(s.duplicates, 1u);
    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_EQ(s.gaps[0].fromLine, 4u);
    EXPECT_EQ(s.gaps[0].toLine, 5u);
    EXPECT_DOUBLE_EQ(s.gaps[0].distance, 97);
    ASSERT_EQ(s.segments.size(), 2u);
    // 5 m, then 0 for the repeat, then 12 m straight up: lengths are measured in three dimensions.
    EXPECT_DOUBLE_EQ(s.segments[0].length, 17);
    EXPECT_EQ(s.segments[0].records, 4u);
    EXPECT_EQ(s.segments[0].lastLine, 4u);
    EXPECT_DOUBLE_EQ(s.segments[1].length, 1);
    EXPECT_DOUBLE_EQ(s.totalLength, 18);
    EXPECT_TRUE(s.segments[1].gradeTooShort);
    EXPECT_TRUE(s.segments[1].curveTooShort);
    // Six records make five steps, but the repeat's zero step is not listed as a jump. The rest
    // come largest first, 97, 12, 5 and 1, and the one that became a gap is among them.
    ASSERT_EQ(s.largestJumps.size(), 4u);
    EXPECT_EQ(s.largestJumps[0].distance, 97);
    EXPECT_EQ(s.largestJumps[1].distance, 12);
    // Equal jumps keep file order.
    const TrackSummary ties = walkText(record(0, 0, 0) + record(2, 0, 0) + record(4, 0, 0) + record(6, 0, 0), fixed);
    ASSERT_EQ(ties.largestJumps.size(), 3u);
    EXPECT_EQ(ties.largestJumps[0].fromLine, 1u);
    EXPECT_EQ(ties.largestJumps[2].fromLine, 3u);
}

TEST(TrackFigures, TheAutomaticGapFollowsTheLocalPaceOfAWalkAndADrive) {
    // 60 ticks a second: a walk at 1.4 m/s, a 15 m break, more walk, then 2 km away a drive at
    // 20 m/s, whose 0.33 m steps must not read as breaks beside the walk's 2.3 cm.
    std::string text;
    double x = 0;
    for (int i = 0; i < 600; ++i) text += record(x += 1.4 / 60, 0, 0);
    x += 15;
    for (int i = 0; i < 600; ++i) text += record(x += 1.4 / 60, 0, 0);
    x += 2000;
    for (int i = 0; i < 600; ++i) text += record(x += 20.0 / 60, 0, 0);
    const TrackSummary s = walkText(text, TrackOptions{});
    ASSERT_EQ(s.gaps.size(), 2u);
    EXPECT_EQ(s.gaps[0].toLine, 601u);
    EXPECT_EQ(s.gaps[1].toLine, 1201u);
    ASSERT_EQ(s.segments.size(), 3u);
    // 600 records have 599 steps between them in each part, so neither break adds to the total of
    // about 227.6 m.
    EXPECT_NEAR(s.totalLength, 599 * 1.4 / 60 * 2 + 599 * 20.0 / 60, 0.1) << "the breaks are left out";
    TrackOptions global;
    // Ten times the walking step is 0.23 m. Each drive step is 0.33 m, so with this fixed limit
    // nearly every drive record becomes a segment of its own.
    global.gap = {false, 10 * (1.4 / 60)};  // one pace for the whole file cuts the drive to pieces
    EXPECT_GT(walkText(text, global).segments.size(), 500u);
}

// The exporter's output points, by segment.
struct Points : PointWriter {
    // One list for each begin call. point adds to the last list, so begin must come before the
    // first point of a segment.
    std::vector<std::vector<OutPoint>> segments;
    void begin(std::size_t) override { segments.emplace_back(); }
    void point(const OutPoint& p) override { segments.back().push_back(p); }
};

// Runs a text through the walk and the exporter, and returns the points that come out, grouped by
// segment. The filter is handed over to the exporter; a null one means the points pass unfiltered.
std::vector<std::vector<OutPoint>> exported(const std::string& text, std::unique_ptr<PointFilter> filter) {
    std::vector<std::unique_ptr<PointFilter>> filters;
    if (filter) filters.push_back(std::move(filter));
    TrackExporter exporter(std::move(filters));
    Points points;
    exporter.add(&points);
    walkText(text, TrackOptions{}, &exporter);
    return points.segments;
}

double distance(const OutPoint& a, const OutPoint& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A wobbly climbing walk, a break, then a second walk.
std::string twoWalks() {
    std::string text;
    for (int i = 0; i <= 3000; ++i) {
        const double d = i * 0.03;
        text += record(d, 3 * std::sin(d / 7), 0.05 * d);
        if (i % 500 == 0) text += record(d, 3 * std::sin(d / 7), 0.05 * d);  // a repeat
    }
    for (int i = 0; i <= 1000; ++i) text += record(500 + i * 0.05, 40, 2 * std::cos(i * 0.01));
    return text;
}

TEST(TrackExports, SpacingHoldsBetweenConsecutivePointsAndNeverCrossesAGap) {
    const auto segments = exported(twoWalks(), spacingFilter(1.0));
    ASSERT_EQ(segments.size(), 2u);
    for (const auto& points : segments) {
        ASSERT_GT(points.size(), 10u);
        // every step a metre, but the last, shorter one: no point added at either end
        for (std::size_t i = 1; i + 1 < points.size(); ++i) EXPECT_NEAR(distance(points[i - 1], points[i]), 1.0, 1e-3) << i;
        EXPECT_LT(distance(points[points.size() - 2], points.back()), 1.0);
        EXPECT_GT(distance(points[points.size() - 2], points.back()), 1e-3) << "no point twice";
    }
    EXPECT_EQ(segments[0].front().line, 1u);
    EXPECT_EQ(segments[0][1].line, 32u) << "a metre on along the wobble: 30 steps of 3 cm, and a repeat";
    EXPECT_EQ(segments[0].back().line, 3007u) << "3001 records and 7 repeats";
    EXPECT_EQ(segments[1].front().line, 3009u);
    EXPECT_DOUBLE_EQ(segments[1].front().x, 500);
}

TEST(TrackExports, TheExporterStopsPastItsBoundOnPoints) {
    std::vector<std::unique_ptr<PointFilter>> filters;
    filters.push_back(spacingFilter(0.01));
    TrackExporter exporter(std::move(filters), 5000);
    Points points;
    exporter.add(&points);
    TrackOptions options;
    // With an infinite limit the 100 m step is not a gap, so both records share a segment and the
    // filter has to fill the space between them.
    options.gap = {false, INFINITY};
    EXPECT_THROW(walkText(record(0, 0, 0) + record(100, 0, 0), options, &exporter), TooManyPoints) << "10,001 points";
    // The bound is exact: 5000 points reach the writer before the exception, and they stay there.
    EXPECT_EQ(points.segments.at(0).size(), 5000u);
}

TEST(TrackExports, NoDroppedRecordLiesBeyondTheSimplifyTolerance) {
    const std::string text = twoWalks();
    Collected all;
    walkText(text, TrackOptions{}, &all);
    for (double tolerance : {0.01, 0.2, 1.0}) {
        const auto segments = exported(text, simplifyFilter(tolerance));
        ASSERT_EQ(segments.size(), 2u);
        // Not reset for the second segment: line numbers rise through the whole file, so one pass
        // over the records serves both.
        std::size_t next = 0;
        for (std::size_t g = 0; g < 2; ++g) {
            const auto& kept = segments[g];
            EXPECT_LT(kept.size(), g == 0 ? 3001u : 1001u);
            for (std::size_t k = 1; k < kept.size(); ++k) {
                const OutPoint &a = kept[k - 1], &b = kept[k];
                for (; next < all.points.size() && all.points[next].line <= b.line; ++next) {
                    const TrackPoint& p = all.points[next];
                    // Records before a belong to no span of this segment, such as a repeat left
                    // over after the first segment's last kept point. Measuring them against a
                    // span across the break would fail for no reason.
                    if (p.line < a.line) continue;
                    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, l2 = ux * ux + uy * uy + uz * uz;
                    // t places the record's nearest point on the span from a to b. The clamp keeps
                    // it between the two ends: for a span from 0 to 10 on one axis, a record at 12
                    // gives 1.2, held to 1, and so a distance of 2 rather than 0. The two kept
                    // points must differ, or l2 would be zero.
                    const double t = std::clamp(((p.x - a.x) * ux + (p.y - a.y) * uy + (p.z - a.z) * uz) / l2, 0.0, 1.0);
                    const double dx = a.x + t * ux - p.x, dy = a.y + t * uy - p.y, dz = a.z + t * uz - p.z;
                    EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), tolerance + 1e-5) << "line " << p.line;
                }
            }
        }
    }
}

TEST(TrackExports, SimplifyingKeepsEachSegmentsFirstAndLastRecord) {
    const auto segments = exported(twoWalks(), simplifyFilter(5.0));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].front().line, 1u);
    EXPECT_EQ(segments[0].back().line, 3007u);
    EXPECT_EQ(segments[1].front().line, 3009u);
    EXPECT_EQ(segments[1].back().line, 4009u);
}

TEST(TrackExports, ACleanTrackIsTheRecordsLessBadLinesAndRepeatsByteForByte) {
    const std::string good = record(-1196.75, -298.104736, 29.375) + record(-1195.5, -297.25, 29.5);
    // The repeat stands after a bad line, so it must be compared with the last good record and not
    // with the line just before it.
    const std::string text = good + "garbage\r\n" + record(-1195.5, -297.25, 29.5) + record(-1194.0078125, 1e-7, -0.25);
    std::string written;
    struct Dat : PointWriter {
        std::string* out;
        void point(const OutPoint& p) override {
            char line[maxRecordLength];
            // Narrowed to float and formatted just as record does it, so a difference in bytes can
            // only come from the exported values.
            out->append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
        }
    } dat;
    // The pointer has no value until this line, so it must be set before the walk delivers its
    // first point.
    dat.out = &written;
    TrackExporter exporter;
    exporter.add(&dat);
    walkText(text, TrackOptions{}, &exporter);
    EXPECT_EQ(written, good + record(-1194.0078125, 1e-7, -0.25));
}

TEST(TrackReport, AFairTrackOffsetPastAnyNumberIsSaidInWordsNotAsInf) {
    TrackSummary summary;
    summary.records = 2;
    summary.segments.emplace_back();
    summary.segments[0].fit = FitReport{INFINITY, 0.5, {}};
    TrackOptions options;
    options.fit = FitOptions{};
    const std::string text = describeSummary("huge.dat", summary, options);
    // This searches the whole description, so an ordinary word containing "inf" would fail it too.
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_NE(text.find("fair track: some records lie too far from it to measure"), std::string::npos) << text;
}

}  // namespace

namespace {

// A fair track that lies far from its records is not the route: named, and the exit status says so.
TEST(TrackReport, AFairTrackThatCannotFollowItsRecordsIsNamedAndExitsOne) {
    struct Case {
        double largestOffset;
        std::uint64_t badLines;
        int status;
        const char* meaning;
    };
    // The limit is an offset of 2, tried just below at 1.99 and above at 2.5. In the last row both
    // troubles are present: the status is still 1, but its stated meaning is the bad lines.
    const Case cases[] = {{0.3, 0, 0, "every line is a record"},
                          {1.99, 0, 0, "every line is a record"},
                          {2.5, 0, 1, "a fair track cannot follow its records"},
                          {INFINITY, 0, 1, "a fair track cannot follow its records"},
                          {2.5, 3, 1, "some lines are not records"}};
    for (const Case& c : cases) {
        TrackSummary summary;
        summary.records = 100, summary.badLines = c.badLines;
        summary.segments.emplace_back();
        // The attention text names the segment by this number, and the search below looks for
        // "segment 1".
        summary.segments[0].index = 1;
        FitReport fit;
        fit.largestOffset = c.largestOffset, fit.largestAtLine = 42;
        summary.segments[0].fit = fit;
        TrackOptions options;
        options.fit = FitOptions{};
        EXPECT_EQ(exitStatus(summary), c.status) << c.largestOffset;
        const std::string text = describeAttention(summary, options, 1, "", false);
        EXPECT_NE(text.find("exit status " + std::to_string(c.status) + " (" + c.meaning + ")"), std::string::npos) << text;
        // Compares two yes-or-no answers: the segment must be named exactly when its offset is
        // over 2. That holds in the last row as well, where the status line speaks of bad lines
        // instead.
        EXPECT_EQ(text.find("the fair track of segment 1 lies up to") != std::string::npos, c.largestOffset > 2) << text;
    }
}

}  // namespace
