#include "recorder/coordinate_format.h"

#include <cstdint>
#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t microsPerUnit = 1000000;
constexpr std::uint64_t tenPow19 = 10000000000000000000ull;

// Digits of n, most significant first, padded with zeros to at least minDigits.
char* writeDigits(std::uint64_t n, int minDigits, char* out) {
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count < minDigits) reversed[count++] = '0';
    while (count > 0) *out++ = reversed[--count];
    return out;
}

// A float's integer part can reach 2^128, so it is printed in 19-digit chunks.
char* writeInteger(u128 n, char* out) {
    if (n <= UINT64_MAX) return writeDigits(static_cast<std::uint64_t>(n), 1, out);
    std::uint64_t chunks[3];
    int count = 0;
    while (n > UINT64_MAX) {
        chunks[count++] = static_cast<std::uint64_t>(n % tenPow19);
        n /= tenPow19;
    }
    out = writeDigits(static_cast<std::uint64_t>(n), 1, out);
    while (count > 0) out = writeDigits(chunks[--count], 19, out);
    return out;
}

// fraction / 2^shift in millionths, an exact half rounded up (the magnitude's away-from-zero).
// fraction < 2^24, so fraction * 10^6 < 2^44 and any shift past 45 rounds to 0.
std::uint64_t roundedMicros(std::uint64_t fraction, int shift) {
    if (shift > 45) return 0;
    const std::uint64_t scaled = fraction * microsPerUnit;
    std::uint64_t micros = scaled >> shift;
    const std::uint64_t remainder = scaled - (micros << shift);
    if (remainder >= (std::uint64_t{1} << (shift - 1))) ++micros;
    return micros;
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
        const int shift = -exponent;
        const std::uint64_t wholePart = shift < 32 ? mantissa >> shift : 0;
        const std::uint64_t fraction = shift < 32 ? mantissa & ((std::uint32_t{1} << shift) - 1) : mantissa;
        micros = roundedMicros(fraction, shift);
        integer = wholePart;
        if (micros == microsPerUnit) {  // 9.9999995 and the like carry into the integer digits
            micros = 0;
            ++integer;
        }
    }

    p = writeInteger(integer, p);
    *p++ = '.';
    p = writeDigits(micros, 6, p);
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
