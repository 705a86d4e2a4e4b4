// The hotkey setting read as text: key names as players write them, and hexadecimal.
#include <cstring>
#include <initializer_list>

#include "recorder/recorder.h"

namespace {

struct KeyName {
    const char* name;
    int code;
};

// Windows virtual-key codes by the names on the keys.
const KeyName keyNames[] = {
    {"SPACE", 0x20},     {"ENTER", 0x0D},     {"RETURN", 0x0D},    {"TAB", 0x09},        {"BACKSPACE", 0x08},
    {"SHIFT", 0x10},     {"CTRL", 0x11},      {"CONTROL", 0x11},   {"ALT", 0x12},        {"LSHIFT", 0xA0},
    {"RSHIFT", 0xA1},    {"LCTRL", 0xA2},     {"RCTRL", 0xA3},     {"LALT", 0xA4},       {"RALT", 0xA5},
    {"CAPSLOCK", 0x14},  {"PAUSE", 0x13},     {"INSERT", 0x2D},    {"DELETE", 0x2E},     {"HOME", 0x24},
    {"END", 0x23},       {"PAGEUP", 0x21},    {"PAGEDOWN", 0x22},  {"LEFT", 0x25},       {"UP", 0x26},
    {"RIGHT", 0x27},     {"DOWN", 0x28},      {"NUMLOCK", 0x90},   {"SCROLLLOCK", 0x91}, {"MULTIPLY", 0x6A},
    {"ADD", 0x6B},       {"SUBTRACT", 0x6D},  {"DECIMAL", 0x6E},   {"DIVIDE", 0x6F},     {"MBUTTON", 0x04},
    {"XBUTTON1", 0x05},  {"XBUTTON2", 0x06},
};

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(const char* text, const char* name) {
    for (; *text != '\0' && *name != '\0'; ++text, ++name)
        if (upper(*text) != *name) return false;
    return *text == *name;
}

// The number after a prefix such as "F" or "NUMPAD", or -1 when the rest is not 1 or 2 digits.
int numberAfter(const char* text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    for (std::size_t i = 0; i < length; ++i)
        if (upper(text[i]) != prefix[i]) return -1;
    text += length;
    const std::size_t digits = std::strlen(text);
    if (digits == 0 || digits > 2) return -1;
    int number = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return -1;
        number = number * 10 + (*text - '0');
    }
    return number;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

}  // namespace

int keyCodeFromText(const char* text) {
    if (text[0] != '\0' && text[1] == '\0') {
        const char letter = upper(text[0]);
        if (letter >= 'A' && letter <= 'Z') return letter;  // a letter's code is its capital
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0') {
        int code = 0;
        for (const char* p = text + 2; *p != '\0'; ++p) {
            const int digit = hexDigit(*p);
            if (digit < 0 || code > 0xFF) return 0;
            code = code * 16 + digit;
        }
        return code >= 1 && code <= 254 ? code : 0;
    }
    const int function = numberAfter(text, "F");
    if (function >= 1 && function <= 24) return 0x70 + function - 1;
    const int numpad = numberAfter(text, "NUMPAD");
    if (numpad >= 0 && numpad <= 9) return 0x60 + numpad;
    // The top-row digits: "1" alone is a code (the left mouse button), so their names are D1 and Digit1.
    for (const char* prefix : {"D", "DIGIT"}) {
        const int digit = numberAfter(text, prefix);
        if (digit >= 0 && digit <= 9 && text[std::strlen(prefix) + 1] == '\0') return 0x30 + digit;
    }
    for (const KeyName& key : keyNames)
        if (sameName(text, key.name)) return key.code;
    return 0;
}
