// printf into strings, UTF-8 repair and escaping.
#include "trackcheck/text.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// Formats twice: a pass with no buffer measures the text, a second fills a string of that size.
// The first pass uses up its va_list, so the second needs the copy taken before it.
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // A negative length, vsnprintf's sign of an error, gives an empty string.
    std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, so 3 bytes. A stray
        // continuation byte such as 0x82 matches none and gets 0.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool good = length > 0 && static_cast<std::size_t>(end - p) >= length;
        for (std::size_t i = 1; good && i < length; ++i) good = (p[i] & 0xC0) == 0x80;
        if (good && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
            unsigned value = c & (0x7F >> length);
            // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then
            // 0x20AC.
            for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
            static const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // C0 80 decodes to 0, under the 0x80 a two-byte form must reach, so it is refused.
            good = value >= smallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        }
        if (good) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Moving one byte, not the expected length, keeps good text after a broken sequence:
            // E2 82 41 becomes two U+FFFD and "A".
            ++p;
        }
    }
    return out;
}

std::string escapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as below 0x20 and be
        // escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) out += formatted("\\x%02x", byte);
        else out += c;
    }
    return out;
}

std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Line breaks are dropped here too; tab is the one control character below 0x20 that
            // stays.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}


std::string counted(unsigned long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
