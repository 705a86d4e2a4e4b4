// The coordinate recorder: the script the host runs, and the coordinate file it appends to.
#pragma once

#include <cstdint>

#include "host/natives.h"

// Written once at script start, only read afterwards, all on the host's script context.
extern std::int32_t recordKey;  // virtual-key code of the hotkey
extern Ped playerPed;           // the character remembered at script start

extern "C" int DllMain(HINSTANCE__* module, std::uint32_t reason, void* reserved);

// The registered script: reads the settings, then one recordPass per game tick, forever.
void scriptMain();

// The virtual-key code that a hotkey setting names ("K", "f5", "Numpad3", "PageDown",
// "0X4B"), or 0 when it names none. A number written in decimal is no name.
int keyCodeFromText(const char* text);

// One tick's work before the wait: the four guards, the key, and the record.
void recordPass();

// Forgets where this script's last record ended, so that the next record asks the file
// again: at each script start, as a file may have changed while no script ran.
void forgetFileEnd();

// Appends the remembered character's position to trainsXYZ.dat.
// True only when the file was opened, the line written and the file closed.
bool appendCoordinate();
