// A small deterministic game world that answers the recorder's natives by hash
// and logs every call. The Linux simulated host and the Windows host double
// both drive it, so the recorder meets the same game on both builds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Character {
    bool exists = true;
    bool dead = false;
    bool inTrain = false;
    float x = 0, y = 0, z = 0;
};

// One call the module made: a native (by hash and name), a host operation, or a key sample.
struct LoggedCall {
    std::string name;
    std::uint64_t hash = 0;
    std::vector<std::uint64_t> args;
    std::vector<std::string> texts;  // arguments of text natives, read through their pointers
    int tick = 0;
};

struct Subtitle {
    std::string text;
    std::uint32_t durationMs = 0;
    int tick = 0;
};

struct World {
    std::map<std::uint32_t, Character> characters;
    std::uint32_t player = 0;  // what PLAYER_PED_ID answers
    bool pauseMenu = false;
    short keyStates[256] = {};  // what GetAsyncKeyState answers per virtual-key code
    int tick = 0;

    // Off for benchmarks: the world then answers without logging calls or subtitles,
    // so that it allocates nothing itself once warmed up.
    bool recordCalls = true;
    std::vector<LoggedCall> log;
    std::vector<Subtitle> subtitles;
    std::vector<std::string> faults;  // calls the real host would reject or misread

    // The native being assembled between nativeInit and nativeCall.
    std::uint64_t pendingHash = 0;
    std::vector<std::uint64_t> pendingArgs;
    bool pendingOpen = false;
    std::uint64_t result[3] = {};
    // Text command in progress between BEGIN_TEXT_COMMAND_PRINT and END_TEXT_COMMAND_PRINT.
    std::string subtitleText;
    bool subtitleOpen = false;
};

namespace nativeHash {
constexpr std::uint64_t PLAYER_PED_ID = 0xD80958FC74E988A6;
constexpr std::uint64_t DOES_ENTITY_EXIST = 0x7239B21A38F536BA;
constexpr std::uint64_t IS_ENTITY_DEAD = 0x5F9532F3B5CC2551;
constexpr std::uint64_t IS_PED_IN_ANY_TRAIN = 0x6F972C1AB75A1ED0;
constexpr std::uint64_t IS_PAUSE_MENU_ACTIVE = 0xB0034A223497FFCB;
constexpr std::uint64_t GET_ENTITY_COORDS = 0x3FEF770D40960D5A;
constexpr std::uint64_t BEGIN_TEXT_COMMAND_PRINT = 0xB87A37EEB7FAA67D;
constexpr std::uint64_t ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME = 0x6C188BE134E074AA;
constexpr std::uint64_t END_TEXT_COMMAND_PRINT = 0x9D77056A530643F6;
}  // namespace nativeHash

// A world with one living player character, handle 1, at the origin, keys up.
void worldReset(World& world);

Character& worldPlayer(World& world);

void worldNativeInit(World& world, std::uint64_t hash);
void worldNativePush64(World& world, std::uint64_t value);
std::uint64_t* worldNativeCall(World& world);

// The keyboard as GetAsyncKeyState reports it; any code outside 0..255 reads as up (0).
short worldKeyState(World& world, int virtualKey);

// Holds a key down (0x8000) or releases it (0).
void worldSetKeyDown(World& world, int virtualKey, bool down);

void worldLogHostCall(World& world, const char* name, std::uint64_t argument);

// Names of the logged calls, in order, from index `from` on: the shape of a pass.
std::vector<std::string> worldCallNames(const World& world, std::size_t from = 0);
