// concurrent_writer TAG TICKS: one game with the real Quillmoor.asi holding the key for
// TICKS ticks, its character at x = TAG and y = the tick, so that several of these
// appending to one file can be told apart. Prints A or N per tick: the subtitle seen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/wine/game.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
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
