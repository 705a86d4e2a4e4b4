// A scripted game session around the real Quillmoor.asi: the character walks a
// path while the hotkey is held, the pause menu opens on the way, the key is
// released and pressed again, and the character rides a train for a stretch.
// Prints what the player sees each tick, then the file the module wrote.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "sim/file_text.h"
#include "sim/wine/game.h"

namespace {

constexpr int ticks = 26;

struct Moment {
    bool keyDown;
    bool pauseMenu;
    bool inTrain;
    const char* story;  // what changes at this tick, for the reader
};

Moment momentAt(int tick) {
    if (tick <= 2) return {false, false, false, tick == 1 ? "walking, key up" : ""};
    if (tick <= 7) return {true, false, false, tick == 3 ? "key pressed and held" : ""};
    if (tick <= 9) return {true, true, false, tick == 8 ? "pause menu open" : ""};
    if (tick <= 12) return {true, false, false, tick == 10 ? "pause menu closed" : ""};
    if (tick <= 14) return {false, false, false, tick == 13 ? "key released" : ""};
    if (tick <= 16) return {true, false, false, tick == 15 ? "key pressed again" : ""};
    if (tick <= 19) return {true, false, true, tick == 17 ? "boards a train" : ""};
    if (tick <= 24) return {true, false, false, tick == 20 ? "steps off the train" : ""};
    return {false, false, false, tick == 25 ? "key released" : ""};
}

// A gentle curve along a track, climbing slowly.
void placeCharacter(Character& character, int tick) {
    const double along = tick * 2.5;
    character.x = static_cast<float>(-1204.25 + along);
    character.y = static_cast<float>(-302.5 + 12.0 * std::sin(along / 20.0));
    character.z = static_cast<float>(30.0 + along * 0.05);
}

// The key the module asked GetAsyncKeyState about: what it really listens to.
int sampledKey(const World& world) {
    for (const LoggedCall& call : world.log)
        if (call.name == "GetAsyncKeyState") return static_cast<int>(call.args[0]);
    return -1;
}

std::string keyName(int key) {
    if (key >= 'A' && key <= 'Z') return std::string(1, static_cast<char>(key));
    if (key >= 0x70 && key <= 0x87) return "F" + std::to_string(key - 0x70 + 1);
    return "virtual-key " + std::to_string(key);
}

}  // namespace

int main() {
    DeleteFileA("trainsXYZ.dat");
    gameResetWorld();
    World& world = gameWorld();
    HINSTANCE__* module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    if (module == nullptr) {
        std::printf("Quillmoor.asi did not load\n");
        return 1;
    }
    gameTick();  // the game starts the script: settings read, a first pass with every key up
    const int hotkey = sampledKey(world);
    std::printf("Quillmoor demo: the real Quillmoor.asi, loaded by a game stand-in into a test double of\n"
                "ScriptHookV.dll, running under Wine. Hotkey: %s (virtual-key %d, as the module samples it).\n\n",
                keyName(hotkey).c_str(), hotkey);
    for (const Subtitle& subtitle : world.subtitles) std::printf("On screen at start: \"%s\"\n\n", subtitle.text.c_str());

    std::printf("tick  position (x, y, z)               key   what happens            on screen\n");
    for (int tick = 1; tick <= ticks; ++tick) {
        const Moment moment = momentAt(tick);
        Character& player = worldPlayer(world);
        placeCharacter(player, tick);
        player.inTrain = moment.inTrain;
        world.pauseMenu = moment.pauseMenu;
        worldSetKeyDown(world, hotkey, moment.keyDown);

        const std::size_t subtitlesBefore = world.subtitles.size();
        gameTick();
        std::string screen;
        for (std::size_t i = subtitlesBefore; i < world.subtitles.size(); ++i)
            screen += "\"" + world.subtitles[i].text + "\" (" + std::to_string(world.subtitles[i].durationMs) + " ms)";
        std::printf("%4d  (%9.2f, %8.2f, %6.2f)   %-4s  %-22s  %s\n", tick, player.x, player.y, player.z,
                    moment.keyDown ? "down" : "up", moment.story, screen.c_str());
    }
    gameUnloadModule(module);

    const std::string recorded = readFile("trainsXYZ.dat");
    char fullPath[MAX_PATH];
    GetFullPathNameA("trainsXYZ.dat", MAX_PATH, fullPath, nullptr);
    std::size_t lines = 0;
    for (char c : recorded) lines += c == '\n';
    std::printf("\n%zu lines in trainsXYZ.dat (%s):\n%s", lines, fullPath, recorded.c_str());
    return world.faults.empty() ? 0 : 1;
}
