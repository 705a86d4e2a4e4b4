// The game stand-in: loads plug-in modules the way the host's loader does,
// drives game ticks through the host double, and plays the keyboard.
#pragma once

#include <string>
#include <vector>

#include "sim/world.h"

struct HINSTANCE__;

World& gameWorld();

// A fresh world: one living player character (handle 1), every key up, logs empty.
void gameResetWorld();

void gameTick(int count = 1);

// The folder of the running executable, with a trailing backslash.
std::wstring gameProgramFolder();

// LoadLibrary of a module (DllMain runs), then its USER32 GetAsyncKeyState import is
// pointed at the stand-in's keyboard. Null when the module did not load or lacks that import.
HINSTANCE__* gameLoadModule(const std::wstring& path);
bool gameUnloadModule(HINSTANCE__* module);

struct ModuleImports {
    std::string dll;
    std::vector<std::string> names;
};

// The import and export tables of a loaded module, read from its image.
std::vector<ModuleImports> gameModuleImports(HINSTANCE__* module);
std::vector<std::string> gameModuleExportNames(HINSTANCE__* module);
