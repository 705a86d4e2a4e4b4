// Checks a line of trainsXYZ.dat against the record format on its own terms, without
// the formatter: three numbers of the form -?D+.DDDDDD (or inf/-inf/nan), then "0", CR LF.
#pragma once

#include <string>
#include <string_view>

inline bool isCoordinateField(std::string_view field) {
    if (field == "inf" || field == "-inf" || field == "nan") return true;
    if (!field.empty() && field.front() == '-') field.remove_prefix(1);
    const std::size_t point = field.find('.');
    if (point == std::string_view::npos || point == 0 || field.size() - point - 1 != 6) return false;
    if (point > 1 && field.front() == '0') return false;  // no leading zeros
    for (std::size_t i = 0; i < field.size(); ++i)
        if (i != point && (field[i] < '0' || field[i] > '9')) return false;
    return true;
}

// line without its CR LF.
inline bool isWellFormedRecord(std::string_view line) {
    for (int field = 0; field < 3; ++field) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || !isCoordinateField(line.substr(0, space))) return false;
        line.remove_prefix(space + 1);
    }
    return line == "0";
}

struct RecordScan {
    std::size_t lines = 0;  // whole, well-formed lines before the end or the first problem
    std::size_t bytes = 0;  // the bytes those lines take, CR LF included
    std::string problem;    // "" when the whole text is such lines
};

// Reads text as records ending in CR LF. visit(line, index) may add a check of its own,
// returning "" or what is wrong with the line.
template <typename Visit>
RecordScan scanRecords(std::string_view text, Visit visit) {
    RecordScan scan;
    while (scan.bytes < text.size()) {
        const std::size_t end = text.find("\r\n", scan.bytes);
        const std::string where = "line " + std::to_string(scan.lines + 1) + ": ";
        if (end == std::string_view::npos) return scan.problem = where + "unfinished last line", scan;
        const std::string_view line = text.substr(scan.bytes, end - scan.bytes);
        if (!isWellFormedRecord(line)) return scan.problem = where + "malformed: " + std::string(line), scan;
        const std::string problem = visit(line, scan.lines);
        if (!problem.empty()) return scan.problem = where + problem, scan;
        ++scan.lines;
        scan.bytes = end + 2;
    }
    return scan;
}
