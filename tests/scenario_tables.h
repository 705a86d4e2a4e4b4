// Cases that the Linux tests and the Wine scenarios both run, against the
// simulated host and against the real module in the host double.
#pragma once

#include <string>
#include <vector>

#include "sim/world.h"

namespace scenario {

using Calls = std::vector<std::string>;

constexpr int jKey = 74;

// The calls of one pass that gets as far as `guardsAsked` of the five tests, then
// records (when `records`) and waits.
inline Calls pass(std::size_t guardsAsked, bool records) {
    const Calls guards = {"DOES_ENTITY_EXIST", "PLAYER_PED_ID", "IS_ENTITY_DEAD", "IS_PED_IN_ANY_TRAIN",
                          "IS_PAUSE_MENU_ACTIVE", "GetAsyncKeyState"};
    const std::size_t callsPerGuard[] = {0, 1, 3, 4, 5, 6};  // the death test asks PLAYER_PED_ID first
    Calls calls(guards.begin(), guards.begin() + callsPerGuard[guardsAsked]);
    if (records)
        calls.insert(calls.end(), {"GET_ENTITY_COORDS", "BEGIN_TEXT_COMMAND_PRINT",
                                   "ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME", "END_TEXT_COMMAND_PRINT"});
    calls.push_back("scriptWait");
    return calls;
}

struct GuardCase {
    bool exists, dead, inTrain, pauseMenu, keyDown;
    Calls expected;  // the pass's calls, through its scriptWait
};

inline std::vector<GuardCase> guardCases() {
    return {
        // exists dead   train  pause  key    calls of the pass
        {false,  false, false, false, true,  pass(1, false)},
        {true,   true,  false, false, true,  pass(2, false)},
        {true,   false, true,  false, true,  pass(3, false)},
        {true,   false, false, true,  true,  pass(4, false)},
        {true,   false, false, false, false, pass(5, false)},
        {true,   false, false, false, true,  pass(5, true)},
        {false,  true,  true,  true,  false, pass(1, false)},  // the first failure hides the rest
    };
}

inline void applyGuardCase(World& world, const GuardCase& c) {
    Character& player = worldPlayer(world);
    player.exists = c.exists;
    player.dead = c.dead;
    player.inTrain = c.inTrain;
    world.pauseMenu = c.pauseMenu;
    worldSetKeyDown(world, jKey, c.keyDown);
}

struct KeyCase {
    short state;  // what GetAsyncKeyState answers
    bool records;
};

const KeyCase keyCases[] = {
    // GetAsyncKeyState              records
    {0x0000,                         false},
    {0x0001,                         false},  // pressed since the last call, but up now
    {0x7FFF,                         false},
    {static_cast<short>(0x8000),     true},
    {static_cast<short>(0x8001),     true},
    {static_cast<short>(0xFFFF),     true},
};

struct SettingsCase {
    const char* ini;  // nullptr: no Quillmoor.ini
    int recordingKey;  // -1: no key records
    int idleKey;
};

const SettingsCase settingsCases[] = {
    // Quillmoor.ini                              records  does not
    {nullptr,                                     jKey,    75},
    {"[Recorder]\r\nKey=75\r\n",                  75,      jKey},
    {"; hotkey\r\n[recorder]\r\n key = 75 \r\n",  75,      jKey},
    {"[Other]\r\nKey=75\r\n",                     jKey,    75},
    {"[Recorder]\r\nHotkey=75\r\n",               jKey,    75},
    {"[Recorder]\r\nKey=300\r\n",                 jKey,    75},  // no such key: J, with a warning
    {"[Recorder]\r\nKey=-5\r\n",                  jKey,    75},
    {"[Recorder]\r\nKey=K\r\n",                   75,      jKey},  // a key name
};

}  // namespace scenario
