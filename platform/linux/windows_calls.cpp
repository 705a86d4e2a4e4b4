// The Windows profile calls the recorder makes, stood in for on Linux (the simulated host
// answers GetAsyncKeyState). GetPrivateProfileIntA and GetPrivateProfileStringA
// answer as the Windows profile reader does: a UTF-8 byte-order mark is skipped, section and key names match
// without regard to case, spaces around names and values are ignored, only the
// first section and key of a name count, a header without ']' is no header, a
// value in matching quotes loses them, and the number is read from the value's
// first 29 characters (the reader's buffer) with an optional sign and a 0x, 0o or
// 0b prefix, up to the first character that is not a digit, wrapping at 32 bits.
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

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

unsigned int leadingNumber(std::string_view value) {
    constexpr std::size_t readerBuffer = 29;  // characters, before its terminating NUL
    value = value.substr(0, readerBuffer);
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
    bool negative = false;
    while (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative ^= value.front() == '-';
        value.remove_prefix(1);
    }
    std::uint32_t base = 10;
    if (value.size() >= 2 && value[0] == '0') {
        const char prefix = value[1];
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10) value.remove_prefix(2);
    }
    std::uint32_t number = 0;
    for (char c : value) {
        const int digit = digitValue(c);
        if (digit >= static_cast<int>(base)) break;
        number = number * base + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - number : number;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

namespace {

// The value of key in section as the reader finds it, or false when it finds none.
bool findValue(const std::string& text, const char* section, const char* key, std::string_view& value) {
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t lineStart = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string_view line = trimmed(std::string_view(text).substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos) continue;  // not a header: the line is passed over
            if (sectionSeen && inSection) return false;     // only the first section of that name counts
            const std::string_view name = trimmed(line.substr(1, close - 1));
            inSection = sameName(name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find('=');
        const std::string_view name = trimmed(line.substr(0, equals));
        if (!sameName(name, key)) continue;
        if (equals == std::string_view::npos) return false;
        value = unquoted(trimmed(line.substr(equals + 1)));
        return true;
    }
    return false;
}

std::string readText(const char* fileName) {
    std::string path(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

unsigned int profileIntFromText(const std::string& text, const char* section, const char* key, int defaultValue) {
    std::string_view value;
    if (!findValue(text, section, key, value) || value.empty()) return static_cast<unsigned int>(defaultValue);
    return leadingNumber(value);
}

std::string profileStringFromText(const std::string& text, const char* section, const char* key,
                                  const char* defaultValue, std::size_t size) {
    std::string_view value;
    const std::string found = findValue(text, section, key, value) ? std::string(value) : std::string(defaultValue);
    return size == 0 ? "" : found.substr(0, size - 1);
}

extern "C" unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                              const char* fileName) {
    return profileIntFromText(readText(fileName), section, key, defaultValue);
}

extern "C" unsigned long GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                  char* returned, unsigned long size, const char* fileName) {
    const std::string value = profileStringFromText(readText(fileName), section, key, defaultValue, size);
    if (size > 0) {
        value.copy(returned, value.size());
        returned[value.size()] = '\0';
    }
    return static_cast<unsigned long>(value.size());
}
