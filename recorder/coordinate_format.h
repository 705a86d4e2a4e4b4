// The coordinate file's number and line format: "%f" as the C library defines it
// (at least one integer digit, a '.', six fraction digits, no exponent), except that
// an exact tie at the seventh decimal rounds away from zero, and the same bytes
// whatever the process locale.
#pragma once

#include <cstddef>

// "-" + 39 integer digits (FLT_MAX) + "." + 6 fraction digits.
constexpr std::size_t maxCoordinateLength = 1 + 39 + 1 + 6;

// A record: "x y z 0" and CR LF. appendCoordinate may put a CR LF before it.
constexpr std::size_t maxRecordLength = 3 * maxCoordinateLength + 3 + 1 + 2;

// Writes one number to out (no terminator) and returns its length.
// Non-finite values are "inf", "-inf" and "nan".
std::size_t formatCoordinate(float value, char* out);

// Writes the record "x y z 0\r\n" to out and returns its length.
std::size_t formatRecord(float x, float y, float z, char* out);
