// The shared scenarios' host under Wine: the real Quillmoor.asi in the game stand-in.
#include "sim/wine/game.h"
#include "tests/support/test_host.h"

namespace {
HINSTANCE__* module = nullptr;
}  // namespace

World& hostWorld() {
    return gameWorld();
}

void hostReset() {
    hostStop();
    gameResetWorld();
}

bool hostStart() {
    module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    if (module == nullptr) return false;
    gameTick();
    return true;
}

void hostTick(int count) {
    gameTick(count);
}

void hostStop() {
    if (module != nullptr) gameUnloadModule(module);
    module = nullptr;
}
