// The check of one line against the recorder's record format, fast for the common case.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "trackcheck/records.h"
#include "trackcheck/lines.h"

namespace {

constexpr double floatLargest = 3.4028234663852886e38;  // the largest float, as a double

constexpr double powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// "-?D*.D*" as the recorder writes it. Up to 15 significant digits the value is an exact
// integer over an exact power of ten, so one division rounds it correctly; longer numbers
// go to from_chars.
bool parseNumber(const char* p, const char* end, double& value) {
    const char* start = p;
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* digitsStart = p;
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    int digits = static_cast<int>(p - digitsStart), fractionDigits = 0;
    if (p != end && *p == '.') {
        const char* fractionStart = ++p;
        for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        fractionDigits = static_cast<int>(p - fractionStart);
        digits += fractionDigits;
    }
    if (p != end || digits == 0) return false;
    if (digits <= 15) {
        const double magnitude = static_cast<double>(mantissa) / powersOfTen[fractionDigits];
        value = negative ? -magnitude : magnitude;
        return true;
    }
    const auto result = std::from_chars(start, end, value, std::chars_format::fixed);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Six fraction digits as the recorder writes them, read eight bytes at a time; false
// unless bytes 0-5 are digits and byte 6 is not.
bool sixDigits(const char* p, std::uint64_t& value) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    constexpr std::uint64_t six = 0x0000FFFFFFFFFFFFull;
    const std::uint64_t low = bytes & six;
    if (((low & 0x0000F0F0F0F0F0F0ull) | (((low + 0x0000060606060606ull) & 0x0000F0F0F0F0F0F0ull))) !=
        0x0000303030303030ull)
        return false;
    if (static_cast<unsigned>(static_cast<unsigned char>(p[6]) - '0') <= 9) return false;
    // Two zeros in front make eight digits, combined in three multiplications.
    std::uint64_t digits = ((low << 16) | 0x3030u) - 0x3030303030303030ull;
    digits = digits * 10 + (digits >> 8);
    value = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
             (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    return true;
}

// parseNumber in one pass over a field that ends at a space (or, for the last, at end),
// leaving p on that space. False for anything the exact short path cannot take.
bool scanNumber(const char*& p, const char* end, const char* lineEnd, bool spaceAfter, double& value) {
    const char* q = p;
    const bool negative = q != end && *q == '-';
    q += negative;
    std::uint64_t mantissa = 0;
    int digits = 0, pointAt = -1;
    for (; q != end; ++q) {
        const unsigned digit = static_cast<unsigned>(*q - '0');
        if (digit <= 9) {
            mantissa = mantissa * 10 + digit;
            ++digits;
        } else if (*q == '.' && pointAt < 0) {
            pointAt = digits;
            std::uint64_t fraction;
            if (lineEnd - q > 8 && sixDigits(q + 1, fraction)) {
                mantissa = mantissa * 1000000 + fraction;
                digits += 6;
                q += 6;
            }
        } else {
            break;
        }
    }
    if (spaceAfter ? (q == end || *q != ' ') : q != end) return false;
    if (digits == 0 || digits > 15) return false;
    const double magnitude = static_cast<double>(mantissa) / powersOfTen[pointAt < 0 ? 0 : digits - pointAt];
    value = negative ? -magnitude : magnitude;
    p = q;
    return true;
}

// One number as the recorder writes it, "-?D{1,9}.DDDDDD", and the byte `next` after it;
// p moves past that byte. At nine whole digits it is still exact, as in scanNumber.
bool exactNumber(const char*& p, const char* end, char next, double& value) {
    const char* q = p;
    const bool negative = q != end && *q == '-';
    q += negative;
    const char* const wholeStart = q;
    std::uint64_t mantissa = 0;
    for (; q != end && q - wholeStart <= 9 && static_cast<unsigned>(*q - '0') <= 9; ++q)
        mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    std::uint64_t fraction;
    const std::ptrdiff_t wholeDigits = q - wholeStart;
    if (wholeDigits == 0 || wholeDigits > 9 || end - q < 9 || *q != '.' || !sixDigits(q + 1, fraction) || q[7] != next)
        return false;
    const double magnitude = static_cast<double>(mantissa * 1000000 + fraction) / powersOfTen[6];
    value = negative ? -magnitude : magnitude;
    p = q + 8;
    return true;
}

bool parseNumber(std::string_view field, double& value) {
    return parseNumber(field.data(), field.data() + field.size(), value);
}

bool nonFinite(std::string_view field) {
    if (!field.empty() && (field[0] == '-' || field[0] == '+')) field.remove_prefix(1);
    return field == "inf" || field == "nan" || field == "infinity";
}

std::string fieldName(std::size_t index) {
    static const char* const names[] = {"first field (x)", "second field (y)", "third field (z)", "fourth field"};
    return index < 4 ? names[index] : "field " + std::to_string(index + 1);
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

// "1 2 3 01 2 3 0": a record written onto a last line that had no break.
bool looksLikeTwoRecords(const std::vector<std::string_view>& fields) {
    if (fields.size() == 8) return fields[3] == "0" && fields[7] == "0";
    if (fields.size() != 7 || fields[3].size() < 2 || fields[3][0] != '0' || fields[6] != "0") return false;
    double ignored;
    return parseNumber(fields[3].substr(1), ignored);
}

// The start of a record: numbers, the last of them perhaps cut short ("1.000000 2.").
bool looksCutOff(const std::vector<std::string_view>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        double ignored;
        if (parseNumber(fields[i], ignored)) continue;
        if (i + 1 < fields.size() || fields[i].find_first_not_of("-0123456789.") != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// The common case: three numbers and "0", each after a single space.
bool parseRecord(std::string_view line, TrackPoint& point) {
    const char* p = line.data();
    const char* end = p + line.size();
    if (line.size() < 7 || end[-1] != '0' || end[-2] != ' ') return false;
    end -= 2;
    double xyz[3];
    const char* q = p;
    const char* lineEnd = end + 2;
    if (scanNumber(q, end, lineEnd, true, xyz[0]) && scanNumber(++q, end, lineEnd, true, xyz[1]) &&
        scanNumber(++q, end, lineEnd, false, xyz[2])) {
        point.x = xyz[0];
        point.y = xyz[1];
        point.z = xyz[2];
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        const char* fieldEnd = i < 2 ? static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p))) : end;
        if (fieldEnd == nullptr || !parseNumber(p, fieldEnd, xyz[i]) || !(std::fabs(xyz[i]) <= floatLargest)) return false;
        p = fieldEnd + 1;
    }
    point.x = xyz[0];
    point.y = xyz[1];
    point.z = xyz[2];
    return true;
}

const char* exactRecordText(const char* p, const char* end, double xyz[3]) {
    if (!exactNumber(p, end, ' ', xyz[0]) || !exactNumber(p, end, ' ', xyz[1]) || !exactNumber(p, end, ' ', xyz[2]) ||
        p == end || *p != '0')
        return nullptr;
    return p + 1;
}

namespace {

std::string diagnose(std::string_view line) {
    if (line.empty()) return "blank line";
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].empty()) return fieldName(i) + " is empty (a space too many?)";
    if (looksLikeTwoRecords(fields)) return "two records on one line";
    if (fields.size() < 4 && looksCutOff(fields))
        return "a record cut off after " + std::to_string(fields.size()) +
               (fields.size() == 1 ? " field" : " fields") + " (the game probably closed while writing it)";
    if (fields.size() != 4)
        return "expected 4 fields separated by single spaces, found " + std::to_string(fields.size());
    for (std::size_t i = 0; i < 3; ++i) {
        double ignored;
        if (nonFinite(fields[i]))
            return fieldName(i) + " is " + std::string(fields[i]) +
                   ": the game gave a non-finite coordinate, which no track can use";
        if (!parseNumber(fields[i], ignored)) return fieldName(i) + " is not a number: " + quoted(fields[i]);
        if (!(std::fabs(ignored) <= floatLargest))
            return fieldName(i) + " is beyond the game's float range (3.4e38), so the game cannot have written it";
    }
    if (fields[3] != "0") return "fourth field is not 0: " + quoted(fields[3]);
    return "not a record";  // unreachable: parseRecord takes every line that gets this far
}

}  // namespace

std::string checkLine(std::string_view line, TrackPoint& point) {
    if (parseRecord(line, point)) return "";
    return diagnose(line);
}

