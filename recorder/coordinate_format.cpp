// The record format: each float from its exact value in integer arithmetic, no locale, no printf.
#include "recorder/coordinate_format.h"

#include <cstdint>
#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t microsPerUnit = 1000000;
constexpr std::uint64_t tenPow19 = 10000000000000000000ull;

// "00" to "99", so that digits go out two at a time.
constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* writePair(std::uint64_t twoDigits, char* out) {
    std::memcpy(out, digitPairs + 2 * twoDigits, 2);
    return out + 2;
}

// Digits of n, most significant first, without leading zeros.
char* writeDigits(std::uint64_t n, char* out) {
    char digits[20];
    char* first = digits + sizeof digits;
    while (n >= 100) {
        first -= 2;
        writePair(n % 100, first);
        n /= 100;
    }
    if (n >= 10) {
        first -= 2;
        writePair(n, first);
    } else {
        *--first = static_cast<char>('0' + n);
    }
    const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(out, first, length);
    return out + length;
}

char* writeSixDigits(std::uint64_t n, char* out) {
    out = writePair(n / 10000, out);
    out = writePair(n / 100 % 100, out);
    return writePair(n % 100, out);
}

// A float's integer part can reach 2^128: past 64 bits it goes out in 19-digit chunks.
char* writeInteger(u128 n, char* out) {
    if (n <= UINT64_MAX) return writeDigits(static_cast<std::uint64_t>(n), out);
    std::uint64_t chunks[3];
    int count = 0;
    while (n > UINT64_MAX) {
        chunks[count++] = static_cast<std::uint64_t>(n % tenPow19);
        n /= tenPow19;
    }
    out = writeDigits(static_cast<std::uint64_t>(n), out);
    while (count > 0) {
        std::uint64_t chunk = chunks[--count];
        for (int i = 18; i >= 0; --i, chunk /= 10) out[i] = static_cast<char>('0' + chunk % 10);
        out += 19;
    }
    return out;
}

// mantissa * 2^-shift in millionths, an exact half rounded up (the magnitude's away-from-zero).
// mantissa < 2^24, so mantissa * 10^6 < 2^44 and any shift past 44 rounds to 0.
std::uint64_t roundedMillionths(std::uint32_t mantissa, int shift) {
    if (shift > 44) return 0;
    const std::uint64_t scaled = std::uint64_t{mantissa} * microsPerUnit;
    const std::uint64_t millionths = scaled >> shift;
    const std::uint64_t remainder = scaled - (millionths << shift);
    return millionths + (remainder >= (std::uint64_t{1} << (shift - 1)) ? 1 : 0);
}

char* copyText(const char* text, char* out) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

}  // namespace

std::size_t formatCoordinate(float value, char* out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const std::uint32_t biasedExponent = (bits >> 23) & 0xFF;
    const std::uint32_t fractionBits = bits & 0x7FFFFF;
    char* p = out;

    if (biasedExponent == 0xFF) {
        if (fractionBits != 0) return static_cast<std::size_t>(copyText("nan", p) - out);
        if (negative) *p++ = '-';
        return static_cast<std::size_t>(copyText("inf", p) - out);
    }
    if (negative) *p++ = '-';

    // The exact value is mantissa * 2^exponent.
    const std::uint32_t mantissa = biasedExponent == 0 ? fractionBits : (fractionBits | 0x800000);
    const int exponent = biasedExponent == 0 ? -149 : static_cast<int>(biasedExponent) - 150;

    u128 integer;
    std::uint64_t micros = 0;
    if (exponent >= 0) {
        integer = static_cast<u128>(mantissa) << exponent;
    } else {
        // Integer and fraction rounded together, so 9.9999995 and the like carry into the integer.
        const std::uint64_t millionths = roundedMillionths(mantissa, -exponent);
        integer = millionths / microsPerUnit;
        micros = millionths % microsPerUnit;
    }

    p = writeInteger(integer, p);
    *p++ = '.';
    p = writeSixDigits(micros, p);
    return static_cast<std::size_t>(p - out);
}

std::size_t formatRecord(float x, float y, float z, char* out) {
    char* p = out;
    p += formatCoordinate(x, p);
    *p++ = ' ';
    p += formatCoordinate(y, p);
    *p++ = ' ';
    p += formatCoordinate(z, p);
    p = copyText(" 0\r\n", p);
    return static_cast<std::size_t>(p - out);
}
