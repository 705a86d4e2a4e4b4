// Checks a line of trainsXYZ.dat against the record format on its own terms, without
// the formatter: three numbers of the form -?D+.DDDDDD (or inf/-inf/nan), then "0", CR LF.
#pragma once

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
