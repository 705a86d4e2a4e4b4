#include "platform/windows_calls.h"
#include "recorder/recorder.h"

std::int32_t recordKey = 74;  // J
Ped playerPed = 0;

namespace {

constexpr std::uint32_t subtitleMs = 1800;

void showSubtitle(const char* text) {
    BEGIN_TEXT_COMMAND_PRINT("STRING");
    ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME(text);
    END_TEXT_COMMAND_PRINT(subtitleMs, true);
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
    recordKey = static_cast<std::int32_t>(GetPrivateProfileIntA("Recorder", "Key", 74, ".\\Quillmoor.ini"));
    playerPed = PLAYER_PED_ID();
    for (;;) {
        recordPass();
        scriptWait(0);
    }
}
