// The number format against a table of awkward values and the exact expansion.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/exact_reference.h"

namespace {

std::string formatted(float value) {
    char text[maxCoordinateLength];
    return std::string(text, formatCoordinate(value, text));
}

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct FormatCase {
    float value;
    const char* expected;
};

const FormatCase formatCases[] = {
    //  value                   expected
    {0.0f,                      "0.000000"},
    {-0.0f,                     "-0.000000"},            // the sign bit shows, as with %f
    {29.0078125f,               "29.007813"},            // exact tie: away from zero, not to even
    {-29.0078125f,              "-29.007813"},
    {0.0078125f,                "0.007813"},             // tie below 1
    {-0.0078125f,               "-0.007813"},
    {0.0234375f,                "0.023438"},             // tie that even-rounding would also take up
    {-0.25f,                    "-0.250000"},            // between -1 and 0 keeps its minus sign
    {-0.5f,                     "-0.500000"},
    {0.1f,                      "0.100000"},             // exact value 0.100000001490116...
    {-1234.5678f,               "-1234.567749"},         // exact value -1234.5677490234375
    {fromBits(0x3f7ffff8),      "1.000000"},             // 0.99999952316...: rounds into a new integer digit
    {7.9999995f,                "8.000000"},
    {-4.0e-7f,                  "-0.000000"},            // rounds to zero, keeps the sign
    {16777216.0f,               "16777216.000000"},
    {18446744073709551616.0f,   "18446744073709551616.000000"},   // 2^64: past 64-bit integers
    {1.0e20f,                   "100000002004087734272.000000"},
    {FLT_MAX,                   "340282346638528859811704183484516925440.000000"},
    {-FLT_MAX,                  "-340282346638528859811704183484516925440.000000"},
    {fromBits(1),               "0.000000"},             // smallest subnormal
    {fromBits(0x80000001),      "-0.000000"},
    {FLT_MIN,                   "0.000000"},
    {std::numeric_limits<float>::infinity(),  "inf"},
    {-std::numeric_limits<float>::infinity(), "-inf"},
    {std::numeric_limits<float>::quiet_NaN(), "nan"},
    {fromBits(0xFFC00001),      "nan"},                  // a negative NaN is still "nan"
};

TEST(CoordinateFormat, FormatsTheTableOfValues) {
    for (const FormatCase& c : formatCases) {
        EXPECT_EQ(formatted(c.value), c.expected) << "bits " << std::hex << [&] {
            std::uint32_t bits;
            std::memcpy(&bits, &c.value, sizeof bits);
            return bits;
        }();
    }
}

TEST(CoordinateFormat, AgreesWithTheExactExpansionOnEveryTieBelow64) {
    // Every float with |x| < 64 whose exact value ends in 5 at the seventh decimal:
    // k/128 for odd k (0.0078125 steps) are the ones a float can hold.
    for (int k = 1; k < 64 * 128; k += 2) {
        const float tie = static_cast<float>(k) / 128.0f;
        ASSERT_EQ(formatted(tie), exactReference(tie)) << tie;
        ASSERT_EQ(formatted(-tie), exactReference(-tie)) << -tie;
    }
}

TEST(CoordinateFormat, AgreesWithTheExactExpansionAcrossTheRange) {
    std::mt19937 random(20261218);
    for (int i = 0; i < 300000; ++i) {
        const float value = fromBits(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(formatted(value), exactReference(value)) << std::hexfloat << value;
    }
}

TEST(CoordinateFormat, RecordIsThreeNumbersAndZeroWithCrLf) {
    char line[maxRecordLength];
    const std::size_t length = formatRecord(-12.5f, 300.25f, 29.0f, line);
    EXPECT_EQ(std::string(line, length), "-12.500000 300.250000 29.000000 0\r\n");

    const std::size_t longest = formatRecord(-FLT_MAX, -FLT_MAX, -FLT_MAX, line);
    EXPECT_EQ(longest, maxRecordLength);
}

}  // namespace
