// demo_session STEP: one scripted game session around the real Quillmoor.asi, writing
// trainsXYZ.dat in the current folder. `story`: 26 ticks, each guard at work (the pause
// menu, the released key, the train), printed tick by tick with the whole file. `walk`: a
// route of 567 m as a player records one, walked swaying through a curve and up a climb, with
// one release of the key, then driven 180 m in a car, printed every 10 s of game time, then
// the file's size and lines.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "sim/file_text.h"
#include "sim/wine/game.h"

namespace {

constexpr int ticksPerSecond = 60;
constexpr double pi = 3.14159265358979323846;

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

// A game started with the module in its folder: loaded, its script run once with every key up.
struct Session {
    HINSTANCE__* module = nullptr;
    int hotkey = -1;
};

bool startSession(Session& session) {
    DeleteFileA("trainsXYZ.dat");
    gameResetWorld();
    session.module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    if (session.module == nullptr) {
        std::printf("Quillmoor.asi did not load\n");
        return false;
    }
    gameTick();  // the game starts the script: settings read, a first pass with every key up
    session.hotkey = sampledKey(gameWorld());
    return true;
}

// The game closes: the module unloads. Fails when the module made a call the real host would reject.
bool endSession(const Session& session) {
    gameUnloadModule(session.module);
    return gameWorld().faults.empty();
}

std::string fullPath(const char* name) {
    char path[MAX_PATH];
    GetFullPathNameA(name, MAX_PATH, path, nullptr);
    return path;
}

std::size_t lineCount(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// ---- story: the guards, tick by tick ----

constexpr int storyTicks = 26;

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
void placeStoryCharacter(Character& character, int tick) {
    const double along = tick * 2.5;
    character.x = static_cast<float>(-1204.25 + along);
    character.y = static_cast<float>(-302.5 + 12.0 * std::sin(along / 20.0));
    character.z = static_cast<float>(30.0 + along * 0.05);
}

int playStory() {
    Session session;
    if (!startSession(session)) return 1;
    World& world = gameWorld();
    std::printf("Quillmoor demo: the real Quillmoor.asi, loaded by a game stand-in into a test double of\n"
                "ScriptHookV.dll, running under Wine. Hotkey: %s (virtual-key %d, as the module samples it).\n\n",
                keyName(session.hotkey).c_str(), session.hotkey);
    for (const Subtitle& subtitle : world.subtitles) std::printf("On screen at start: \"%s\"\n\n", subtitle.text.c_str());

    std::printf("tick  position (x, y, z)               key   what happens            on screen\n");
    for (int tick = 1; tick <= storyTicks; ++tick) {
        const Moment moment = momentAt(tick);
        Character& player = worldPlayer(world);
        placeStoryCharacter(player, tick);
        player.inTrain = moment.inTrain;
        world.pauseMenu = moment.pauseMenu;
        worldSetKeyDown(world, session.hotkey, moment.keyDown);

        const std::size_t subtitlesBefore = world.subtitles.size();
        gameTick();
        std::string screen;
        for (std::size_t i = subtitlesBefore; i < world.subtitles.size(); ++i)
            screen += "\"" + world.subtitles[i].text + "\" (" + std::to_string(world.subtitles[i].durationMs) + " ms)";
        std::printf("%4d  (%9.2f, %8.2f, %6.2f)   %-4s  %-22s  %s\n", tick, player.x, player.y, player.z,
                    moment.keyDown ? "down" : "up", moment.story, screen.c_str());
    }
    const bool clean = endSession(session);

    const std::string recorded = readFile("trainsXYZ.dat");
    std::printf("\n%zu lines in trainsXYZ.dat (%s):\n%s", lineCount(recorded), fullPath("trainsXYZ.dat").c_str(),
                recorded.c_str());
    return clean ? 0 : 1;
}

// ---- walk: a route of a few hundred metres, as a player records one ----

// One stretch of the walk: its length, its curvature at each end (1/m, left positive; it
// changes linearly between them), its grade in percent, the walker's speed and the key, and
// at its end how far left of the route the character is and how much of the walker's sway is
// left (none in a car), both reached linearly from the leg before. A drive is rows with their
// own speed; standing still or stepping into a car, a row of 2 cm at a few cm/s (some 20
// ticks); a walk back, a short row turning through half a circle (curvature pi / length).
struct Leg {
    const char* what;  // printed when the leg begins
    double length, fromCurvature, toCurvature, grade, speed;
    bool keyDown;
    double across = 0, sway = 1;
};

constexpr double walkingSpeed = 1.4;  // m/s
constexpr double carSide = 1.8;       // the driver's seat, left of where the character walked
const Leg walkLegs[] = {
    {"key pressed and held: a straight of 60 m", 60, 0, 0, 0, walkingSpeed, true},
    {"into a curve to the left (25 m)", 25, 0, 1 / 90.0, 0, walkingSpeed, true},
    {"round the curve: radius 90 m for 70 m", 70, 1 / 90.0, 1 / 90.0, 0, walkingSpeed, true},
    {"out of the curve (25 m)", 25, 1 / 90.0, 0, 0, walkingSpeed, true},
    {"a straight of 45 m", 45, 0, 0, 0, walkingSpeed, true},
    {"key released for 7 m", 7, 0, 0, 0, walkingSpeed, false},
    {"key pressed again: a straight of 45 m", 45, 0, 0, 0, walkingSpeed, true},
    {"a climb of 5 % begins", 15, 0, 0, 5, walkingSpeed, true},
    {"climbing into a curve to the right (20 m)", 20, 0, -1 / 200.0, 5, walkingSpeed, true},
    {"climbing round it: radius 200 m for 25 m", 25, -1 / 200.0, -1 / 200.0, 5, walkingSpeed, true},
    {"climbing out of the curve (20 m)", 20, -1 / 200.0, 0, 5, walkingSpeed, true},
    {"level again: a straight of 10 m to a car", 10, 0, 0, 0, walkingSpeed, true, 0, 0},
    {"stops by the car", 0.02, 0, 0, 0, 0.05, true, 0, 0},
    {"gets in: 1.8 m to the left", 0.02, 0, 0, 0, 0.06, true, carSide, 0},
    {"", 0.02, 0, 0, 0, 0.05, true, carSide, 0},
    {"drives off along the straight", 15, 0, 0, 0, 6, true, carSide, 0},
    {"at 15 m/s for 150 m", 150, 0, 0, 0, 15, true, carSide, 0},
    {"slows down", 15, 0, 0, 0, 5, true, carSide, 0},
    {"stops", 0.02, 0, 0, 0, 0.05, true, carSide, 0},
    {"gets out: 1.8 m to the right", 0.02, 0, 0, 0, 0.06, true, 0, 0},
    {"", 0.02, 0, 0, 0, 0.05, true, 0, 0},
    {"walks on: a straight of 20 m", 20, 0, 0, 0, walkingSpeed, true},
};

// The walker's sway across the way (two sinusoids, 0.3 m at most, of 9 m and 3.7 m) and the
// game's tick noise of 1 cm: what trackcheck's centre line has to see through.
struct Walker {
    double x = -1139.25, y = -303.8, ground = 32.25, heading = -0.3, along = 0;
    double across = 0, swayLeft = 1;  // where the legs so far have brought them
    struct { double across = 0, sway = 1; } legStart;  // as the current leg began
    std::mt19937 random{33};
    std::normal_distribution<double> tickNoise{0, 0.01};

    void advance(const Leg& leg, double legAlong, double distance) {
        const double curvature = leg.fromCurvature + (leg.toCurvature - leg.fromCurvature) * (legAlong + distance / 2) / leg.length;
        heading += curvature * distance / 2;
        x += distance * std::cos(heading), y += distance * std::sin(heading), ground += distance * leg.grade / 100;
        heading += curvature * distance / 2;
        along += distance;
        const double share = (legAlong + distance) / leg.length;
        across = legStart.across + (leg.across - legStart.across) * share;
        swayLeft = legStart.sway + (leg.sway - legStart.sway) * share;
    }

    void beginLeg() { legStart = {across, swayLeft}; }

    void place(Character& character) {
        const double sway = across + swayLeft * (0.2 * std::sin(2 * pi * along / 9) + 0.1 * std::sin(2 * pi * along / 3.7 + 1));
        character.x = static_cast<float>(x - sway * std::sin(heading) + tickNoise(random));
        character.y = static_cast<float>(y + sway * std::cos(heading) + tickNoise(random));
        character.z = static_cast<float>(ground + 1);  // the character's middle, a metre above the ground
    }
};

void printWalkLine(int tick, const Character& player, double along, bool keyDown, int added, const char* what) {
    std::printf("%5.0f s  (%9.2f, %8.2f, %6.2f)  %5.0f m  %-4s  %5d   %s\n", static_cast<double>(tick) / ticksPerSecond,
                player.x, player.y, player.z, along, keyDown ? "down" : "up", added, what);
}

int playWalk() {
    Session session;
    if (!startSession(session)) return 1;
    World& world = gameWorld();
    world.log.clear();
    world.subtitles.clear();
    double total = 0, driven = 0;
    for (const Leg& leg : walkLegs) (leg.speed > 2 * walkingSpeed ? driven : total) += leg.length;
    std::printf("A walk of %.0f m at %.1f m/s, swaying up to 0.3 m, and a drive of %.0f m; %d ticks a second, hotkey %s.\n"
                "A line where the walk changes, and after 10 s of game time without one. \"added\": how many\n"
                "\"Coordinate Added\" the player saw since the line before.\n\n",
                total, walkingSpeed, driven, ticksPerSecond, keyName(session.hotkey).c_str());
    std::printf(" time   position (x, y, z)            along  key   added   what happens\n");

    Walker walker;
    Character& player = worldPlayer(world);
    int tick = 0, added = 0, lastPrinted = 0;
    for (const Leg& leg : walkLegs) {
        const double step = leg.speed / ticksPerSecond;
        const char* beginning = *leg.what ? leg.what : nullptr;
        walker.beginLeg();
        for (double legAlong = 0; legAlong < leg.length - 1e-9; ++tick) {
            const double distance = std::min(step, leg.length - legAlong);
            walker.advance(leg, legAlong, distance);
            legAlong += distance;
            walker.place(player);
            worldSetKeyDown(world, session.hotkey, leg.keyDown);
            gameTick();
            for (const Subtitle& subtitle : world.subtitles) added += subtitle.text == "Coordinate Added";
            world.subtitles.clear();
            world.log.clear();
            if (beginning != nullptr || tick + 1 - lastPrinted == 10 * ticksPerSecond) {
                printWalkLine(tick + 1, player, walker.along, leg.keyDown, added, beginning ? beginning : "");
                lastPrinted = tick + 1;
                beginning = nullptr;
                added = 0;
            }
        }
    }
    worldSetKeyDown(world, session.hotkey, false);
    gameTick();
    ++tick;
    world.subtitles.clear();
    printWalkLine(tick, player, walker.along, false, added, "key released: the walk ends");
    const bool clean = endSession(session);

    const std::string recorded = readFile("trainsXYZ.dat");
    std::printf("\ntrainsXYZ.dat: %zu bytes, %zu lines (%s)\n", recorded.size(), lineCount(recorded),
                fullPath("trainsXYZ.dat").c_str());
    return clean ? 0 : 1;
}

// The sessions make demo plays, each a game started in its own folder (demo/run-demo.sh).
struct Step {
    const char* name;
    int (*play)();
};

const Step steps[] = {{"story", playStory}, {"walk", playWalk}};

}  // namespace

int main(int argc, char** argv) {
    for (const Step& step : steps)
        if (argc == 2 && std::strcmp(argv[1], step.name) == 0) return step.play();
    std::string names;
    for (const Step& step : steps) names += (names.empty() ? "" : "|") + std::string(step.name);
    std::printf("usage: demo_session %s (in the game's folder: it writes trainsXYZ.dat there)\n", names.c_str());
    return 2;
}
