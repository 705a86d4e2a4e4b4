// GetPrivateProfileIntA for the Linux build, answering as the Windows profile
// reader does for what the recorder's settings file uses: section and key names
// match without regard to case, spaces around names and values are ignored,
// ';' starts a comment line, the first section and key of a name count, and a
// value's leading run of digits is the number.
#include "platform/linux/profile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/windows_calls.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Optional sign, then decimal digits up to the first other character, wrapping at 32 bits.
unsigned int leadingNumber(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    std::uint32_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return negative ? 0u - number : number;
}

}  // namespace

unsigned int profileIntFromText(const std::string& text, const char* section, const char* key, int defaultValue) {
    const auto fallback = static_cast<unsigned int>(defaultValue);
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string_view line = trimmed(std::string_view(text).substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (sectionSeen && inSection) return fallback;  // only the first section of that name counts
            const std::size_t close = line.find(']');
            const std::string_view name = trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            inSection = sameName(name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find('=');
        const std::string_view name = trimmed(line.substr(0, equals));
        if (!sameName(name, key)) continue;
        if (equals == std::string_view::npos) return fallback;
        const std::string_view value = trimmed(line.substr(equals + 1));
        return value.empty() ? fallback : leadingNumber(value);
    }
    return fallback;
}

extern "C" unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                              const char* fileName) {
    std::string path(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    std::ifstream file(path, std::ios::binary);
    if (!file) return static_cast<unsigned int>(defaultValue);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return profileIntFromText(text, section, key, defaultValue);
}
