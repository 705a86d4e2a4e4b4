// concurrent_writer TAG TICKS [SWAP_AT]: one game with the real Quillmoor.asi holding the
// key for TICKS ticks, its character at x = TAG and y = the tick, so that several of these
// appending to one file can be told apart. With SWAP_AT, before that tick it makes the
// file "swap-now" and waits for "swapped", so that a script outside can put something else
// in trainsXYZ.dat's place. Prints A or N per tick: the subtitle seen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "sim/wine/game.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const int swapAt = argc == 4 ? std::atoi(argv[3]) : -1;
    const float tag = static_cast<float>(std::atof(argv[1]));
    const int ticks = std::atoi(argv[2]);
    gameResetWorld();
    World& world = gameWorld();
    HINSTANCE__* module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    if (module == nullptr) return 1;
    gameTick();  // settings read, character taken
    worldSetKeyDown(world, 74, true);
    std::string seen;
    for (int tick = 0; tick < ticks; ++tick) {
        if (tick == swapAt) {
            CloseHandle(CreateFileA("swap-now", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            for (int wait = 0; GetFileAttributesA("swapped") == INVALID_FILE_ATTRIBUTES; ++wait) {
                if (wait == 3000) return 3;
                Sleep(10);
            }
        }
        worldPlayer(world) = Character{true, false, false, tag, static_cast<float>(tick), 1.0f};
        const std::size_t before = world.subtitles.size();
        gameTick();
        seen += world.subtitles.size() == before + 1 && world.subtitles.back().text == "Coordinate Added" ? 'A' : 'N';
        world.subtitles.clear();
        world.log.clear();
    }
    gameUnloadModule(module);
    std::fputs(seen.c_str(), stdout);
    return world.faults.empty() ? 0 : 1;
}
