/*
 * Turns the text of a recording, one point a line, into a report. parseTrack cuts the text into
 * lines and has checkLine judge each: a good line becomes a point that remembers its line number,
 * another a bad line with its reason. summarise then walks the points in order for bounds, length,
 * repeats and jumps, and describe prints those figures with the bad lines. Give describe the same
 * gapDistance as summarise, since it prints that number beside gaps already chosen.
 */
#include "trackcheck/track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string fieldName(std::size_t index) {
    static const char* const names[] = {"first field (x)", "second field (y)", "third field (z)", "fourth field"};
    return index < 4 ? names[index] : "field " + std::to_string(index + 1);
}

// The whole field must be used up, so "1.5m" fails, and the fixed format takes no exponent.
// from_chars accepts "inf" and "nan", which the isfinite test then turns away.
bool parseNumber(std::string_view field, double& value) {
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
    return result.ec == std::errc() && result.ptr == field.data() + field.size() && std::isfinite(value);
}

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (char c : text.substr(0, shown)) {
        if (c >= ' ' && c <= '~') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out + (text.size() > shown ? "...\"" : "\"");
}

double distance(const TrackPoint& a, const TrackPoint& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// "1 2 3 01 2 3 0": a record written onto a last line that had no break.
bool looksLikeTwoRecords(const std::vector<std::string_view>& fields) {
    // Eight fields mean a space stood between the records, as in "1 2 3 0 4 5 6 0".
    if (fields.size() == 8) return fields[3] == "0" && fields[7] == "0";
    // With seven, the fourth field holds the first record's closing 0 run into the next x: "0-5"
    // must leave a number, -5, once its 0 is taken off.
    if (fields.size() != 7 || fields[3].size() < 2 || fields[3][0] != '0' || fields[6] != "0") return false;
    double ignored;
    return parseNumber(fields[3].substr(1), ignored);
}

}  // namespace

// Returns the reason a line is bad, or an empty string for a good one. The point's coordinates are
// written only after every check has passed, and its line number is left to the caller.
std::string checkLine(std::string_view line, TrackPoint& point) {
    if (line.empty()) return "blank line";
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // Runs before the count check so that a doubled or trailing space is named as such: "1 2 3 0 "
    // splits into five fields, the last one empty.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].empty()) return fieldName(i) + " is empty (a space too many?)";
    // Must come before the count check, which would report these seven or eight fields only as a
    // wrong number.
    if (looksLikeTwoRecords(fields)) return "two records on one line";
    if (fields.size() != 4)
        return "expected 4 fields separated by single spaces, found " + std::to_string(fields.size());
    double xyz[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parseNumber(fields[i], xyz[i])) return fieldName(i) + " is not a number: " + quoted(fields[i]);
    }
    if (fields[3] != "0") return "fourth field is not 0: " + quoted(fields[3]);
    point.x = xyz[0];
    point.y = xyz[1];
    point.z = xyz[2];
    return "";
}

Track parseTrack(std::string_view text) {
    Track track;
    std::size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Takes off one CR, for CRLF files. A second one stays in the fourth field and makes the
        // line bad.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNumber;
        // Without a final break this lands past the end of the text and stops the loop. Text that
        // ends in a break stops it too, with no extra blank line counted.
        start = end + 1;
        TrackPoint point{0, 0, 0, lineNumber};
        std::string problem = checkLine(line, point);
        // Even a well-formed last line is refused without its break. A problem checkLine already
        // found is kept instead.
        if (problem.empty() && !terminated) problem = "last line has no line break (cut off?)";
        if (problem.empty())
            track.points.push_back(point);
        else
            track.badLines.push_back({lineNumber, std::move(problem)});
    }
    return track;
}

TrackSummary summarise(const Track& track, double gapDistance) {
    TrackSummary s;
    s.records = track.points.size();
    if (track.points.empty()) return s;
    const TrackPoint& first = track.points.front();
    // The bounds start at the first point, not at zero, or a track lying between x 100 and 200
    // would report a minimum of 0.
    s.minX = s.maxX = first.x;
    s.minY = s.maxY = first.y;
    s.minZ = s.maxZ = first.z;
    std::vector<Jump> jumps;
    for (std::size_t i = 0; i < track.points.size(); ++i) {
        const TrackPoint& p = track.points[i];
        s.minX = std::min(s.minX, p.x), s.maxX = std::max(s.maxX, p.x);
        s.minY = std::min(s.minY, p.y), s.maxY = std::max(s.maxY, p.y);
        s.minZ = std::min(s.minZ, p.z), s.maxZ = std::max(s.maxZ, p.z);
        if (i == 0) continue;
        const TrackPoint& before = track.points[i - 1];
        const double d = distance(before, p);
        s.pathLength += d;
        if (d == 0) ++s.consecutiveDuplicates;
        const Jump jump{before.line, p.line, d};
        if (d > gapDistance) s.gaps.push_back(jump);
        // Keep the five largest, largest first, the earlier one first on a tie.
        auto at = std::find_if(s.largestJumps.begin(), s.largestJumps.end(), [&](const Jump& j) { return j.distance < d; });
        // With 9, 7, 7, 5, 3 kept, a new 7 goes in before the 5 and the 3 drops out; a new 3 finds
        // no smaller entry and is left out.
        if (s.largestJumps.size() < 5 || at != s.largestJumps.end()) {
            s.largestJumps.insert(at, jump);
            if (s.largestJumps.size() > 5) s.largestJumps.pop_back();
        }
    }
    return s;
}

std::string describe(const std::string& fileName, const Track& track, const TrackSummary& s, double gapDistance) {
    std::string out;
    char line[512];
    // The values end up in a C variadic call, so strings have to be passed as c_str().
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    constexpr std::size_t listedAtMost = 50;
    for (std::size_t i = 0; i < track.badLines.size() && i < listedAtMost; ++i)
        add("%s:%zu: %s\n", fileName.c_str(), track.badLines[i].line, track.badLines[i].problem.c_str());
    // The listing stops at 50 but the count does not: 53 bad lines print 50 and then "3 more".
    if (track.badLines.size() > listedAtMost) add("... and %zu more bad lines\n", track.badLines.size() - listedAtMost);

    add("%s: %zu records, %zu bad lines\n", fileName.c_str(), s.records, track.badLines.size());
    // With no records the remaining figures were never measured, so the report ends here.
    if (s.records == 0) return out;
    add("consecutive duplicates: %zu\n", s.consecutiveDuplicates);
    add("path length (3D): %.3f\n", s.pathLength);
    add("bounding box: x %.3f .. %.3f, y %.3f .. %.3f, z %.3f .. %.3f\n", s.minX, s.maxX, s.minY, s.maxY, s.minZ, s.maxZ);
    // A single record has no step, so the heading would stand over nothing.
    if (!s.largestJumps.empty()) out += "largest jumps:\n";
    for (const Jump& j : s.largestJumps) add("  %.3f between lines %zu and %zu\n", j.distance, j.fromLine, j.toLine);
    add("gaps over %g: %zu\n", gapDistance, s.gaps.size());
    for (std::size_t i = 0; i < s.gaps.size() && i < listedAtMost; ++i)
        add("  %.3f between lines %zu and %zu\n", s.gaps[i].distance, s.gaps[i].fromLine, s.gaps[i].toLine);
    if (s.gaps.size() > listedAtMost) add("  ... and %zu more\n", s.gaps.size() - listedAtMost);
    return out;
}
