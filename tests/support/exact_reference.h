// The coordinate format computed the slow, obvious way: the float's exact decimal
// expansion (glibc prints a double's digits exactly), rounded by hand at the sixth
// decimal with a tie going away from zero.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

inline std::string exactReference(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char expansion[400];
    std::snprintf(expansion, sizeof expansion, "%.160f", static_cast<double>(value));
    std::string digits = expansion;
    const bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    const std::size_t point = digits.find('.');
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, 6);
    if (digits[point + 7] >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[i] == '9') kept[i--] = '0';
        if (i < 0)
            kept.insert(0, "1");
        else
            ++kept[i];
    }
    const std::size_t integerDigits = kept.size() - 6;
    return (negative ? "-" : "") + kept.substr(0, integerDigits) + "." + kept.substr(integerDigits);
}
