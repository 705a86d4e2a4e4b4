// The recorder's script: the hotkey setting, the per-tick guards, and the record.
#include <cstring>

#include "platform/windows_calls.h"
#include "recorder/recorder.h"

namespace {
constexpr std::int32_t defaultKey = 74;  // J
}  // namespace

std::int32_t recordKey = defaultKey;
Ped playerPed = 0;

namespace {

constexpr std::uint32_t subtitleMs = 1800;
constexpr std::uint32_t warningMs = 5000;
constexpr std::size_t settingShown = 32;  // characters of a wrong setting quoted back

const char settingsFile[] = ".\\Quillmoor.ini";

void showSubtitle(const char* text, std::uint32_t durationMs = subtitleMs) {
    BEGIN_TEXT_COMMAND_PRINT("STRING");
    ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME(text);
    END_TEXT_COMMAND_PRINT(durationMs, true);
}

// The hotkey from the settings: a key code from 1 to 254, else a key name. Anything
// else gives J, and the warning to show says so; it stays empty for a good setting.
// Codes Windows leaves undefined: no key ever reads as down there.
bool undefinedKey(unsigned int code) {
    return code == 0x0E || code == 0x0F || (code >= 0x3A && code <= 0x40);
}

std::int32_t readHotkey(char (&warning)[96]) {
    warning[0] = '\0';
    const unsigned int code = GetPrivateProfileIntA("Recorder", "Key", defaultKey, settingsFile);
    if (code >= 1 && code <= 254 && !undefinedKey(code)) return static_cast<std::int32_t>(code);
    char text[64];
    GetPrivateProfileStringA("Recorder", "Key", "", text, sizeof text, settingsFile);
    const int named = keyCodeFromText(text);
    if (named != 0 && !undefinedKey(static_cast<unsigned int>(named))) return named;
    const bool cut = std::strlen(text) > settingShown;
    text[settingShown] = '\0';
    std::strcpy(warning, "Quillmoor: Key=");
    std::strcat(warning, text);
    std::strcat(warning, cut ? "... is not a key, using J" : " is not a key, using J");
    return defaultKey;
}

bool hotkeyDown() {
    return (GetAsyncKeyState(recordKey) & 0x8000) != 0;
}

}  // namespace

void recordPass() {
    // Each test asks the game only if the one before it passed.
    if (!DOES_ENTITY_EXIST(playerPed)) return;
    if (IS_ENTITY_DEAD(PLAYER_PED_ID())) return;  // the current character, not the remembered one
    if (IS_PED_IN_ANY_TRAIN(playerPed)) return;
    if (IS_PAUSE_MENU_ACTIVE()) return;
    if (!hotkeyDown()) return;
    showSubtitle(appendCoordinate() ? "Coordinate Added" : "Coordinate Not Saved");
}

void scriptMain() {
    char warning[96];
    recordKey = readHotkey(warning);
    playerPed = PLAYER_PED_ID();
    forgetFileEnd();
    if (warning[0] != '\0') showSubtitle(warning, warningMs);  // once, before the first pass
    for (;;) {
        recordPass();
        scriptWait(0);
    }
}
