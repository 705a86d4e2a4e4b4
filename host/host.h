// The six operations that ScriptHookV.dll exports, declared from their documented
// signatures. On Windows the import library (ScriptHookV.def) maps these plain
// names onto the host's decorated export names; on Linux the simulated host
// defines them.
#pragma once

#include <cstdint>

struct HINSTANCE__;  // the module handle type, as <windows.h> names it

extern "C" {
void scriptRegister(HINSTANCE__* module, void (*script)());
void scriptUnregister(HINSTANCE__* module);
void scriptWait(std::uint32_t milliseconds);
void nativeInit(std::uint64_t hash);
void nativePush64(std::uint64_t value);
std::uint64_t* nativeCall();
}
