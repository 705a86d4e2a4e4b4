// How one line of a recording reads as a record: the fast parse and the reason a line is not one.
#pragma once

#include <string>
#include <string_view>

#include "trackcheck/point.h"

// A well-formed record, read into point; false for anything else.
bool parseRecord(std::string_view line, TrackPoint& point);

// What is wrong with one line (without its line break), or "" for a well-formed record.
// On success the numbers go to point.
std::string checkLine(std::string_view line, TrackPoint& point);
