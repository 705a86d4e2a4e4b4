/*
 * Checks trackcheck at two levels: its parsing and summary functions called directly, and the
 * built command run through the shell. In the direct tests text goes through checkLine or
 * parseTrack, and the resulting Track through summarise and describe. The command tests write
 * their input files first, and run() hands back the exit status and what was printed. For
 * drawings, a generated track becomes an SVG, outside tools turn that into raw pixels, and the
 * expected colours are looked for at positions worked out from the track's coordinates.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/linux/test_folder.h"
#include "trackcheck/track.h"

namespace {

struct LineCase {
    const char* line;
    const char* problem;  // "" for a well-formed record
};

// Several rows fix which complaint wins. Two spaces after x split the line into five fields, yet
// the empty second one is reported, not the count. Seven or eight fields, as two records run
// together give, have their own message, while five only get the count.
const LineCase lineCases[] = {
    // line (without its break)             what trackcheck says
    {"-12.500000 300.250000 29.000000 0",   ""},
    {"1 2 3 0",                             ""},
    {"",                                    "blank line"},
    {"1.000000 2.000000 3.000000",          "expected 4 fields separated by single spaces, found 3"},
    {"1.000000 2.000000 3.000000 0 0",      "expected 4 fields separated by single spaces, found 5"},
    {"1.000000  2.000000 3.000000 0",       "second field (y) is empty (a space too many?)"},
    {" 1.000000 2.000000 3.000000",         "first field (x) is empty (a space too many?)"},
    {"1.000000\t2.000000 3.000000 0",       "expected 4 fields separated by single spaces, found 3"},
    {"1,5 2.000000 3.000000 0",             "first field (x) is not a number: \"1,5\""},
    {"1.000000 abc 3.000000 0",             "second field (y) is not a number: \"abc\""},
    {"1.000000 2.000000 1e5 0",             "third field (z) is not a number: \"1e5\""},
    {"1.000000 2.000000 nan 0",             "third field (z) is not a number: \"nan\""},
    {"1.000000 2.000000 3.000000 1",        "fourth field is not 0: \"1\""},
    {"1.000000 2.000000 3.000000 0.0",      "fourth field is not 0: \"0.0\""},
    {"1.000000 2.000000 3.000000 0\x01",    "fourth field is not 0: \"0\\x01\""},
    {"1 2 3 04 5 6 0",                      "two records on one line"},   // glued onto an unfinished line
    {"1 2 3 0 4 5 6 0",                     "two records on one line"},
};

TEST(TrackCheck, SaysWhatIsWrongWithEachKindOfLine) {
    for (const LineCase& c : lineCases) {
        TrackPoint point{};
        EXPECT_EQ(checkLine(c.line, point), c.problem) << '"' << c.line << '"';
    }
}

TEST(TrackCheck, ReadsCrLfAndLfLinesAndNumbersThemFromOne) {
    // The last of these five lines is a well-formed record without a break. It counts as bad and
    // not as a point, so two points and three bad lines account for all five.
    const Track track = parseTrack("1 2 3 0\r\n4 5 6 0\n\r\nbad\r\n7 8 9 0");
    ASSERT_EQ(track.points.size(), 2u);
    EXPECT_EQ(track.points[1].line, 2u);
    EXPECT_DOUBLE_EQ(track.points[1].z, 6.0);
    ASSERT_EQ(track.badLines.size(), 3u);
    EXPECT_EQ(track.badLines[0].line, 3u);
    EXPECT_EQ(track.badLines[0].problem, "blank line");
    EXPECT_EQ(track.badLines[1].line, 4u);
    EXPECT_EQ(track.badLines[2].line, 5u);
    EXPECT_EQ(track.badLines[2].problem, "last line has no line break (cut off?)");
}

TEST(TrackCheck, SummaryMatchesNumbersWorkedOutByHand) {
    // (0,0,0) -> (3,4,0): 5; -> same: 0 (a duplicate); -> (3,4,12): 12; -> (100,4,12): 97, a gap.
    const Track track = parseTrack("0.000000 0.000000 0.000000 0\r\n"
                                   "3.000000 4.000000 0.000000 0\r\n"
                                   "3.000000 4.000000 0.000000 0\r\n"
                                   "3.000000 4.000000 12.000000 0\r\n"
                                   "100.000000 4.000000 12.000000 0\r\n");
    const TrackSummary s = summarise(track, 25);
    EXPECT_EQ(s.records, 5u);
    EXPECT_EQ(s.consecutiveDuplicates, 1u);
    EXPECT_DOUBLE_EQ(s.pathLength, 114.0);
    EXPECT_EQ(s.minX, 0.0);
    EXPECT_EQ(s.maxX, 100.0);
    EXPECT_EQ(s.maxY, 4.0);
    EXPECT_EQ(s.maxZ, 12.0);
    // Five points make four steps, listed longest first; the step of length 0 between the
    // duplicates is the fourth.
    ASSERT_EQ(s.largestJumps.size(), 4u);
    EXPECT_EQ(s.largestJumps[0].distance, 97.0);
    EXPECT_EQ(s.largestJumps[0].fromLine, 4u);
    EXPECT_EQ(s.largestJumps[0].toLine, 5u);
    EXPECT_EQ(s.largestJumps[1].distance, 12.0);
    EXPECT_EQ(s.largestJumps[2].distance, 5.0);
    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_EQ(s.gaps[0].fromLine, 4u);
    EXPECT_EQ(summarise(track, 10).gaps.size(), 2u);
    EXPECT_NE(describe("t.dat", track, s, 25).find("gaps over 25: 1\n  97.000 between lines 4 and 5\n"),
              std::string::npos);
}

// The command itself: exit status and messages.
using TrackCheckCommand = InFreshFolder;

// Arguments go through the shell unquoted, so they split at spaces. Each run overwrites out.txt,
// so output has the messages of this run alone. std::system returns a wait status, in which Linux
// stores exit code 1 as 256; WEXITSTATUS takes the code out.
int run(const std::string& arguments, std::string* output = nullptr) {
    const int status = std::system((std::string(TRACKCHECK) + " " + arguments + " > out.txt 2>&1").c_str());
    if (output) *output = readFile("out.txt");
    return WEXITSTATUS(status);
}

TEST_F(TrackCheckCommand, ExitsZeroOneOrTwoWithAClearMessage) {
    writeFile("good.dat", "1.000000 2.000000 3.000000 0\r\n");
    writeFile("bad.dat", "1.000000 2.000000 3.000000 0\r\n1.000000 2.000000\r\n");
    std::string output;
    EXPECT_EQ(run("good.dat", &output), 0);
    EXPECT_NE(output.find("good.dat: 1 records, 0 bad lines"), std::string::npos) << output;
    EXPECT_EQ(run("bad.dat", &output), 1);
    EXPECT_NE(output.find("bad.dat:2: expected 4 fields separated by single spaces, found 2"), std::string::npos)
        << output;
    EXPECT_EQ(run("missing.dat", &output), 2);
    EXPECT_NE(output.find("cannot read missing.dat"), std::string::npos) << output;
    EXPECT_EQ(run("good.dat --gap -1", &output), 2);
    EXPECT_NE(output.find("--gap takes a positive number"), std::string::npos) << output;
}

// A straight, climbing track from (0, 0) to (1000, 500); at scale 1 its first point is drawn
// at pixel (40, 570) and its last at (1040, 70).
void writeStraightTrack(const char* name, int points) {
    std::string text;
    char line[maxRecordLength];
    for (int i = 0; i < points; ++i) {
        // Runs from 0 to 1 with both ends included, so points has to be at least 2: the divisor is
        // points - 1.
        const float t = static_cast<float>(i) / static_cast<float>(points - 1);
        // formatRecord fills the buffer and returns the length before append copies that many
        // characters, so one buffer serves every record.
        text.append(line, formatRecord(1000 * t, 500 * t, 10 + 90 * t, line));
    }
    writeFile(name, text);
}

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
};

Pixels readPpm(const std::string& path) {
    Pixels image;
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    // Exactly one whitespace byte stands between the header and the pixels. Skipping more, as >>
    // would, could swallow pixel bytes that happen to equal a space or a line break.
    file.get();
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    file.read(image.rgb.data(), static_cast<std::streamsize>(image.rgb.size()));
    return image;
}

// Searches a square of 2 * radius + 1 pixels a side, 29 by 29 for a radius of 14. One exact match
// is enough, since smoothing can blend the colours at a line's edges.
bool colourNear(const Pixels& image, int x, int y, int radius, unsigned colour) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            const auto* p = reinterpret_cast<const unsigned char*>(&image.rgb[(static_cast<std::size_t>(py) * image.width + px) * 3]);
            const unsigned rgb = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
            if (rgb == colour) return true;
        }
    return false;
}

TEST_F(TrackCheckCommand, TheSvgIsXmlAndARealRendererDrawsThePathWhereTheTrackIs) {
    writeStraightTrack("track.dat", 2000);
    ASSERT_EQ(run("track.dat --svg track.svg"), 0);
    ASSERT_EQ(std::system("xmllint --noout track.svg"), 0) << "not well-formed XML";
    ASSERT_EQ(std::system("rsvg-convert track.svg -o track.png && pngtopnm track.png > track.ppm"), 0);
    const Pixels image = readPpm("track.ppm");
    // The points lie from 40 to 1040, with 140 pixels to their right. At another scale the width
    // would differ, and the pixel positions below would no longer apply.
    ASSERT_EQ(image.width, 1180);
    EXPECT_TRUE(colourNear(image, 40, 570, 14, 0x313695)) << "the lowest band's colour at the start";
    EXPECT_TRUE(colourNear(image, 1040, 70, 14, 0xd73027)) << "the highest band's colour at the end";
    EXPECT_FALSE(colourNear(image, 1040, 570, 14, 0xd73027)) << "nothing drawn where the track is not";
}

TEST_F(TrackCheckCommand, AMillionRecordsDrawAsASmallSvg) {
    writeStraightTrack("long.dat", 1000000);
    std::string output;
    ASSERT_EQ(run("long.dat --svg long.svg", &output), 0) << output;
    EXPECT_NE(output.find("long.dat: 1000000 records, 0 bad lines"), std::string::npos) << output;
    // 65,536 bytes for a million records is about one byte for every 15 of them, so the limit
    // holds only if most points are left out.
    EXPECT_LT(std::filesystem::file_size("long.svg"), 64u * 1024) << "points on one pixel are not thinned";
}

}  // namespace
