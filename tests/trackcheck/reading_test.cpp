// trackcheck's reading of a recording at speed: the splitter's path for the recorder's exact
// lines against the full check, and the reading thread against the walk over text in memory.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/trackcheck/failing_listener.h"
#include "trackcheck/records.h"
#include "trackcheck/walk.h"
#include "trackcheck/line_reader.h"
#include "trackcheck/lines.h"
#include "trackcheck/track.h"

namespace {

struct ExactCase {
    const char* line;  // without its break
    bool exact;        // read by the exact path; everything else by the full check
};

// Every kind of bad line, and the good ones the exact path must leave to the full check.
const ExactCase exactCases[] = {
    {"1.000000 2.000000 3.000000 0", true},
    {"-1.250000 -2.500000 -3.750000 0", true},
    {"-0.000000 0.000000 -0.000000 0", true},               // the sign of a zero kept
    {"999999999.999999 0.000001 -999999999.999999 0", true},  // fifteen digits, the most it reads exactly
    {"0.100000 0.200000 0.300000 0", true},                 // no double holds them: rounded as the full check does
    {"2.675000 1.005000 0.000005 0", true},                 // ties of the decimals
    {"0001.000000 -02.000000 3.000000 0", true},            // leading zeros
    {"1234567890.123456 2.000000 3.000000 0", false},       // ten whole digits: the full check's longer numbers
    {"12345678901234567890.000000 2.000000 3.000000 0", false},
    {"1.0000000 2.000000 3.000000 0", false},  // seven decimals
    {"1.00000 2.000000 3.000000 0", false},    // five
    {"1 2 3 0", false},
    {"1. 2. 3. 0", false},
    {"-.500000 1.000000 1.000000 0", false},
    {"+1.000000 2.000000 3.000000 0", false},
    {"--1.000000 2.000000 3.000000 0", false},
    {"1.000000 2.000000 3.000000 1", false},
    {"1.000000 2.000000 3.000000 00", false},
    {"1.000000 2.000000 3.000000 0.0", false},
    {"1.000000 2.000000 3.000000 0 ", false},
    {"1.000000 2.000000 3.000000 0 0", false},
    {"1.000000  2.000000 3.000000 0", false},
    {" 1.000000 2.000000 3.000000 0", false},
    {"1.000000\t2.000000 3.000000 0", false},
    {"1.000000 2.000000 3.000000", false},
    {"1.000000 2.000000 3.", false},
    {"1.000000 2.000000 3.000000 01.000000 2.000000 3.000000 0", false},
    {"1.000000 2.000000 3.000000 0 4.000000 5.000000 6.000000 0", false},
    {"1e5 2.000000 3.000000 0", false},
    {"1.000000e300 2.000000 3.000000 0", false},
    {"1e39 2.000000 3.000000 0", false},
    {"1.000000 2.000000 1e-400 0", false},
    {"inf 2.000000 3.000000 0", false},
    {"-nan 2.000000 3.000000 0", false},
    {"1,500000 2.000000 3.000000 0", false},
    {"1.00000a 2.000000 3.000000 0", false},
    {"1.000000 2.000000 3.000000 0\x01", false},
    {"1.000000 2.000000 3.000000 0\x7F", false},
    {"", false},
    {" ", false},
    {"0", false},
    {"x", false},
};

// Each case's line with every break, behind a good record, and a last line without a break.
std::string corpus(std::size_t& exactExpected) {
    const char* const breaks[] = {"\r\n", "\n", "\r\r\n", "\r"};
    // A first line longer than the bytes the splitter reads the encoding in, so that fed a byte
    // at a time no line is ever whole where it lies.
    std::string text = std::string(600, '#') + "\r\n5.000000 6.000000 7.000000 0\r\n";
    exactExpected = 1;
    for (const ExactCase& c : exactCases)
        for (const char* lineBreak : breaks) {
            text += std::string(c.line) + lineBreak + "8.000000 9.000000 10.000000 0\r\n";
            const bool ownLine = std::strcmp(lineBreak, "\r\n") == 0 || std::strcmp(lineBreak, "\n") == 0;
            // The case's line if exact with a line end of its own; the record after it unless
            // its CR waits to be judged.
            exactExpected += (c.exact && ownLine) + (std::strcmp(lineBreak, "\r") != 0);
        }
    // Long fields and long lines, NUL bytes, and a last record without its break.
    text += std::string(300, '1') + ".000000 2.000000 3.000000 0\r\n";
    text += "1." + std::string(5000, '0') + " 2.000000 3.000000 0\r\n";
    text += std::string(4096, '1') + ".000000 2.000000 3.000000 0\r\n";
    text += std::string(64, '\0') + "\r\n1.000000 2.000000 3.000000 0" + std::string(3, '\0') + "\r\n";
    text += "4.000000 5.000000 6.000000 0";
    return text;
}

// What the walk takes from a line: how it ended, and the numbers the record check reads in it.
std::string described(const RawLine& l) {
    TrackPoint p{0, 0, 0, 0};
    const bool isRecord = l.exact || parseRecord(l.text, p);
    if (l.exact) p = {l.xyz[0], l.xyz[1], l.xyz[2], 0};
    char numbers[120] = "";
    if (isRecord) std::snprintf(numbers, sizeof numbers, " %a %a %a", p.x, p.y, p.z);  // every bit, the sign of zero too
    return std::to_string(l.number) + ":" + std::string(l.text) + ":" + std::to_string(l.length) +
           (l.terminated ? "" : " unterminated") + (l.extraCr ? " extra CR" : "") +
           (l.encodingHint != nullptr ? l.encodingHint : "") + numbers;
}

struct Described : LineSink {
    std::vector<std::string> lines;
    std::size_t exact = 0;
    void line(const RawLine& l) override {
        lines.push_back(described(l));
        if (!l.exact) return;
        ++exact;
        TrackPoint full{0, 0, 0, 0};
        // The exact path takes only what the full check takes as a record, with the same numbers.
        EXPECT_TRUE(l.terminated && !l.extraCr && l.encodingHint == nullptr && l.length == l.text.size() &&
                    checkLine(l.text, full).empty())
            << l.number << ": " << l.text;
        EXPECT_TRUE(std::memcmp(&full.x, &l.xyz[0], sizeof full.x) == 0 && std::memcmp(&full.y, &l.xyz[1], sizeof full.y) == 0 &&
                    std::memcmp(&full.z, &l.xyz[2], sizeof full.z) == 0)
            << l.number << ": " << l.text;
    }
};

Described split(const std::string& text, std::size_t piece) {
    Described sink;
    LineSplitter splitter(sink);
    for (std::size_t at = 0; at < text.size(); at += piece) splitter.feed(text.data() + at, std::min(piece, text.size() - at));
    splitter.finish();
    return sink;
}

TEST(TrackLines, TheExactLinePathReadsWhatTheFullCheckReadsFedInAnyPieces) {
    std::size_t exactExpected = 0;
    const std::string text = corpus(exactExpected);
    // A byte at a time no line is whole where it lies, so every line takes the full check.
    const Described byBytes = split(text, 1);
    EXPECT_EQ(byBytes.exact, 0u);
    const Described whole = split(text, text.size());
    EXPECT_EQ(whole.lines, byBytes.lines);
    EXPECT_EQ(whole.exact, exactExpected) << "each exact line with LF or CR LF, and no other, takes the exact path";
    for (std::size_t piece : {7u, 29u, 64u, 4096u}) {
        const Described pieces = split(text, piece);
        EXPECT_EQ(pieces.lines, byBytes.lines) << "fed " << piece << " bytes at a time";
        if (piece >= 64) {
            EXPECT_GT(pieces.exact, 0u);
        }
    }
}

TEST(TrackLines, TheExactLinePathReadsEveryFloatTheRecorderWritesAsTheFullCheckDoes) {
    // Coordinates of a whole map and beyond, walked and driven: from a millimetre to 1e9 m.
    std::mt19937 random(32);
    std::string text;
    char line[maxRecordLength];
    for (int i = 0; i < 20000; ++i) {
        float xyz[3];
        for (float& v : xyz) {
            const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-3, 9)(random));
            v = static_cast<float>(random() % 2 ? magnitude : -magnitude);
        }
        const std::size_t size = formatRecord(xyz[0], xyz[1], xyz[2], line);
        text.append(line, size);
    }
    const Described whole = split(text, text.size());
    EXPECT_EQ(whole.lines, split(text, 1).lines);
    EXPECT_GT(whole.exact, 19000u) << "all but the few ten-digit numbers are exact lines";
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(TrackLines, TheExactLinePathReadsWhatTheFullCheckReadsInRecordsWithOneByteChanged) {
    // Exact records each with one byte put in, taken out or changed, to the bytes records are made of.
    std::mt19937 random(7);
    const char bytes[] = "0123456789.- \r\n\0e+";
    std::string text = std::string(600, '#') + "\n";
    char line[maxRecordLength];
    for (int i = 0; i < 20000; ++i) {
        const float v = static_cast<float>(static_cast<int>(random() % 2000000) - 1000000) / 64;
        std::string record(line, formatRecord(v, -v / 3, v / 7, line));
        const std::size_t at = random() % record.size();
        const char byte = bytes[random() % (sizeof bytes - 1)];
        switch (random() % 4) {
        case 0: record.insert(at, 1, byte); break;
        case 1: record.erase(at, 1); break;
        case 2: record[at] = byte; break;
        default: break;  // left as it is
        }
        text += record;
    }
    const Described whole = split(text, text.size());
    EXPECT_EQ(whole.lines, split(text, 1).lines);
    EXPECT_GT(whole.exact, 5000u);
}

// A recording written to a file of its own, which goes when closed.
struct TemporaryFile {
    explicit TemporaryFile(const std::string& text) : file(std::tmpfile()) {
        if (file == nullptr) return;
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    ~TemporaryFile() {
        if (file != nullptr) std::fclose(file);
    }
    std::FILE* file;
};

// Everything a walk says, in order.
struct Heard : TrackListener {
    std::vector<std::string> said;
    void badLine(std::uint64_t line, const std::string& problem) override {
        said.push_back("bad " + std::to_string(line) + " " + problem);
    }
    void segmentStart(std::size_t segment) override { said.push_back("segment " + std::to_string(segment)); }
    void point(const TrackPoint& p) override {
        char text[100];
        std::snprintf(text, sizeof text, "point %llu %a %a %a", static_cast<unsigned long long>(p.line), p.x, p.y, p.z);
        said.emplace_back(text);
    }
    void gap(const Gap& g) override { said.push_back("gap " + std::to_string(g.fromLine)); }
    void segmentEnd(const SegmentSummary& s) override {
        said.push_back("end " + std::to_string(s.index) + " " + std::to_string(s.firstLine) + "-" + std::to_string(s.lastLine) +
                       " " + std::to_string(s.records));
    }
    void event(const TrackEvent& e) override {
        said.push_back("event " + std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.fromLine));
    }
    void cutRecord(const TrackPoint& p) override { said.push_back("cut " + std::to_string(p.line)); }
};

// Good records and the corpus's odd lines, across several of the reading thread's blocks.
std::string longRecording() {
    std::size_t ignored = 0;
    const std::string odd = corpus(ignored);
    std::string text;
    char line[maxRecordLength];
    for (int i = 0; text.size() < (std::size_t{7} << 20); ++i) {
        const std::size_t length = formatRecord(0.3f * static_cast<float>(i % 100000), 0.1f * static_cast<float>(i / 100000), 30, line);
        text.append(line, length);
        if (i % 997 == 0) text.append(line, length);  // a repeat
        if (i % 40000 == 0) text += odd + "\r\n";
    }
    return text + odd;
}

TEST(ReadingThread, GivesTheWalkWhatTheWalkOverTextInMemoryGets) {
    const std::string text = longRecording();
    TemporaryFile file(text);
    ASSERT_NE(file.file, nullptr);
    Heard fromFile, fromText;
    TrackSummary summary;
    TrackOptions options;
    options.cut = {{1000, 1100}, {150000, 150002}};
    ASSERT_TRUE(walkTrack(file.file, UINT64_MAX, options, summary, &fromFile));
    const TrackSummary inMemory = walkText(text, options, &fromText);
    EXPECT_EQ(summary.bytesRead, text.size());
    EXPECT_EQ(summary.lines, inMemory.lines);
    EXPECT_EQ(summary.badLines, inMemory.badLines);
    EXPECT_GT(summary.badLines, 100u);
    EXPECT_EQ(summary.records, inMemory.records);
    EXPECT_EQ(summary.duplicates, inMemory.duplicates);
    EXPECT_GT(summary.duplicates, 100u);
    EXPECT_EQ(summary.cutLines, inMemory.cutLines);
    EXPECT_EQ(summary.segmentCount, inMemory.segmentCount);
    EXPECT_EQ(summary.totalRecordedLength, inMemory.totalRecordedLength);
    ASSERT_EQ(fromFile.said.size(), fromText.said.size());
    EXPECT_TRUE(fromFile.said == fromText.said);

    // Read only so far, the walk ends where the bytes do.
    std::rewind(file.file);
    const std::uint64_t limit = (std::uint64_t{3} << 20) + 17;
    ASSERT_TRUE(walkTrack(file.file, limit, TrackOptions{}, summary, nullptr));
    EXPECT_EQ(summary.bytesRead, limit);
    EXPECT_EQ(summary.lines, walkText(std::string_view(text).substr(0, limit), TrackOptions{}).lines);
}

TEST(ReadingThread, ReadsAUtf16FileToItsEndThoughNothingInItIsRead) {
    // Read only to where the splitter stopped, it would look like a file cut short while read.
    std::string text = "\xFF\xFE";
    for (char c : repeated("1.000000 2.000000 3.000000 0\r\n", 40000)) text += std::string{c, '\0'};
    TemporaryFile file(text);
    ASSERT_NE(file.file, nullptr);
    TrackSummary summary;
    ASSERT_TRUE(walkTrack(file.file, UINT64_MAX, TrackOptions{}, summary, nullptr));
    EXPECT_EQ(summary.bytesRead, text.size());
    EXPECT_EQ(summary.lines, 1u);
    EXPECT_EQ(summary.badLines, 1u);
    EXPECT_EQ(summary.records, 0u);
}

TEST(ReadingThread, AListenerThatThrowsStopsTheReadingAndIsThrownOn) {
    const std::string text = longRecording();
    TemporaryFile file(text);
    ASSERT_NE(file.file, nullptr);
    for (std::uint64_t at : {1u, 5000u, 40000u}) {  // up to 2 MB into the 7 MB
        std::rewind(file.file);
        FailsAt thrower(FailsAt::Call::point, at);
        TrackSummary summary;
        EXPECT_THROW(walkTrack(file.file, UINT64_MAX, TrackOptions{}, summary, &thrower), ListenerFailed) << "at point " << at;
        EXPECT_EQ(thrower.calls, at) << "nothing reached the walk after the throw";
        // The reading stopped a few blocks ahead of the walk, not at the file's end.
        EXPECT_LT(std::ftell(file.file), static_cast<long>(text.size() - (std::size_t{2} << 20))) << "at point " << at;
    }
}

// A long segment's centre line goes to the listener on a thread of its own while its alignment
// is read: a listener that throws there is thrown on from the walk just the same.
TEST(ReadingThread, AListenerThatThrowsAtTheCentreLineIsThrownOn) {
    std::string text;
    char line[maxRecordLength];
    for (int i = 0; i < 80000; ++i) text.append(line, formatRecord(0.3f * static_cast<float>(i), 0, 30, line));  // 24 km
    for (std::uint64_t at : {1u, 5000u, 23000u}) {  // of about 24,000
        FailsAt thrower(FailsAt::Call::routePoint, at);
        EXPECT_THROW(walkText(text, TrackOptions{}, &thrower), ListenerFailed) << "at point " << at;
        EXPECT_EQ(thrower.calls, at) << "nothing reached the listener after the throw";
    }
}

}  // namespace
