// The simulated game world: the natives answered by hash, every call logged.
#include "sim/world.h"

#include <cstring>

namespace {

// Bits a reader must ignore: above a 32-bit truth value or handle, and between the floats of a vector.
constexpr std::uint64_t junkHigh = 0xA5A5A5A500000000ull;
constexpr std::uint32_t junkPad = 0xDEADBEEF;

struct NativeInfo {
    std::uint64_t hash;
    const char* name;
    std::size_t argumentCount;
    bool takesText;  // first argument is a pointer to a NUL-terminated string
};

// A new native needs a row here and a case in answer. With a row alone, the call is accepted and
// returns zeros.
const NativeInfo natives[] = {
    {nativeHash::PLAYER_PED_ID, "PLAYER_PED_ID", 0, false},
    {nativeHash::DOES_ENTITY_EXIST, "DOES_ENTITY_EXIST", 1, false},
    {nativeHash::IS_ENTITY_DEAD, "IS_ENTITY_DEAD", 1, false},
    {nativeHash::IS_PED_IN_ANY_TRAIN, "IS_PED_IN_ANY_TRAIN", 1, false},
    {nativeHash::IS_PAUSE_MENU_ACTIVE, "IS_PAUSE_MENU_ACTIVE", 0, false},
    {nativeHash::GET_ENTITY_COORDS, "GET_ENTITY_COORDS", 2, false},
    {nativeHash::BEGIN_TEXT_COMMAND_PRINT, "BEGIN_TEXT_COMMAND_PRINT", 1, true},
    {nativeHash::ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME, "ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME", 1, true},
    {nativeHash::END_TEXT_COMMAND_PRINT, "END_TEXT_COMMAND_PRINT", 2, false},
};

const NativeInfo* findNative(std::uint64_t hash) {
    for (const NativeInfo& info : natives)
        if (info.hash == hash) return &info;
    return nullptr;
}

// Faults are collected, not thrown: the call that caused one carries on, and the tick number tells
// when it happened.
void fault(World& world, const std::string& what) {
    world.faults.push_back("tick " + std::to_string(world.tick) + ": " + what);
}

// A handle travels zero-extended; anything in the high half means it was sign-extended or garbage.
const Character* characterArgument(World& world, const NativeInfo& native, std::uint64_t raw) {
    if (raw > 0xFFFFFFFFull) fault(world, std::string(native.name) + " got a handle that is not zero-extended");
    // After a fault the low 32 bits are still looked up. A handle of -1 pushed sign-extended is
    // faulted, then searched for as 0xFFFFFFFF.
    const auto found = world.characters.find(static_cast<std::uint32_t>(raw));
    return found == world.characters.end() ? nullptr : &found->second;
}

// False becomes 0xA5A5A5A500000000, which is not zero as a 64-bit word, so a caller that tests
// more than the low 32 bits takes it for true.
void answerTruth(World& world, bool value) {
    world.result[0] = junkHigh | (value ? 1u : 0u);
}

void answer(World& world, const NativeInfo& native, const std::vector<std::uint64_t>& args) {
    // Indexing args is in range here and below because worldNativeCall gets this far only when the
    // argument count matches the table.
    const char* text = native.takesText ? reinterpret_cast<const char*>(static_cast<std::uintptr_t>(args[0])) : nullptr;
    switch (native.hash) {
    case nativeHash::PLAYER_PED_ID:
        world.result[0] = junkHigh | world.player;
        break;
    case nativeHash::DOES_ENTITY_EXIST: {
        const Character* character = characterArgument(world, native, args[0]);
        answerTruth(world, character != nullptr && character->exists);
        break;
    }
    case nativeHash::IS_ENTITY_DEAD: {
        const Character* character = characterArgument(world, native, args[0]);
        // An unknown handle counts as dead, though the existence and train queries answer false
        // for it.
        answerTruth(world, character == nullptr || character->dead);
        break;
    }
    case nativeHash::IS_PED_IN_ANY_TRAIN: {
        const Character* character = characterArgument(world, native, args[0]);
        answerTruth(world, character != nullptr && character->inTrain);
        break;
    }
    case nativeHash::IS_PAUSE_MENU_ACTIVE:
        answerTruth(world, world.pauseMenu);
        break;
    case nativeHash::GET_ENTITY_COORDS: {
        const Character* character = characterArgument(world, native, args[0]);
        if (args[1] != 1) fault(world, "GET_ENTITY_COORDS second argument is not 1");
        // An unknown handle gets the coordinates of a default Character instead of stopping the
        // call.
        const Character none;
        const Character& c = character ? *character : none;
        const float xyz[3] = {c.x, c.y, c.z};
        for (int i = 0; i < 3; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &xyz[i], sizeof bits);
            // Each float fills the low half of its own 64-bit slot: x = 1.0f is returned as
            // 0xDEADBEEF3F800000. A caller that reads three floats in a row would pick up the
            // padding as y.
            world.result[i] = (std::uint64_t{junkPad} << 32) | bits;
        }
        break;
    }
    case nativeHash::BEGIN_TEXT_COMMAND_PRINT:
        if (std::strcmp(text, "STRING") != 0) fault(world, "BEGIN_TEXT_COMMAND_PRINT label is not STRING");
        if (world.subtitleOpen) fault(world, "BEGIN_TEXT_COMMAND_PRINT while a text command is open");
        world.subtitleOpen = true;
        world.subtitleText.clear();
        break;
    case nativeHash::ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME:
        if (!world.subtitleOpen) fault(world, "text component outside a text command");
        // With recordCalls off the text is not gathered and no subtitle is stored, but the checks
        // on the order of the calls still run.
        if (world.recordCalls) world.subtitleText += text;
        break;
    case nativeHash::END_TEXT_COMMAND_PRINT:
        if (!world.subtitleOpen) fault(world, "END_TEXT_COMMAND_PRINT without BEGIN");
        if (args[1] != 1) fault(world, "END_TEXT_COMMAND_PRINT second argument is not 1");
        if (args[0] > 0xFFFFFFFFull) fault(world, "subtitle duration is not zero-extended");
        // A subtitle is stored only here, once its text is complete, with the duration and the
        // tick at which it was shown.
        if (world.recordCalls)
            world.subtitles.push_back({world.subtitleText, static_cast<std::uint32_t>(args[0]), world.tick});
        world.subtitleOpen = false;
        break;
    }
}

}  // namespace

// Everything goes, including the log, the faults and a half-built native call. The player handle
// and the key in characters must agree, or the player would be an unknown handle to the natives.
void worldReset(World& world) {
    world = World{};
    world.player = 1;
    world.characters[1] = Character{};
    // No native in the table takes more than two arguments and clear() keeps the capacity, so
    // well-formed calls push without allocating.
    world.pendingArgs.reserve(4);
}

Character& worldPlayer(World& world) {
    // Indexing inserts a default Character when world.player names none, so after a change of
    // player this call also brings the new character into being.
    return world.characters[world.player];
}

// A native call is nativeInit, then one push per argument in order, then nativeCall. An init that
// comes too early is a fault, but it still replaces the pending call and drops its arguments.
void worldNativeInit(World& world, std::uint64_t hash) {
    if (world.pendingOpen) fault(world, "nativeInit before the previous native was called");
    world.pendingHash = hash;
    world.pendingArgs.clear();
    world.pendingOpen = true;
}

void worldNativePush64(World& world, std::uint64_t value) {
    if (!world.pendingOpen) fault(world, "nativePush64 without nativeInit");
    world.pendingArgs.push_back(value);
}

std::uint64_t* worldNativeCall(World& world) {
    // Cleared first so that an unknown hash or a wrong argument count returns zeros, not the
    // answer of the previous call.
    world.result[0] = world.result[1] = world.result[2] = 0;
    if (!world.pendingOpen) fault(world, "nativeCall without nativeInit");
    world.pendingOpen = false;

    const NativeInfo* native = findNative(world.pendingHash);
    if (native == nullptr)
        fault(world, "unknown native hash");
    else if (world.pendingArgs.size() != native->argumentCount)
        fault(world, std::string(native->name) + " got " + std::to_string(world.pendingArgs.size()) + " arguments");
    else
        answer(world, *native, world.pendingArgs);

    if (world.recordCalls) {
        LoggedCall call;
        call.name = native ? native->name : "unknown native";
        call.hash = world.pendingHash;
        call.args = world.pendingArgs;
        // The count may have been wrong, so the text is read only if an argument was pushed at
        // all.
        if (native && native->takesText && !call.args.empty())
            call.texts.push_back(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(call.args[0])));
        call.tick = world.tick;
        world.log.push_back(std::move(call));
    }
    // Points into the world itself: the next native call overwrites it, so a caller must read its
    // result before making another.
    return world.result;
}

short worldKeyState(World& world, int virtualKey) {
    if (world.recordCalls) {
        LoggedCall call;
        call.name = "GetAsyncKeyState";
        // Widened through a signed type, so a negative key code keeps its value in the log: -1
        // appears as 0xFFFFFFFFFFFFFFFF.
        call.args.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(virtualKey)));
        call.tick = world.tick;
        world.log.push_back(std::move(call));
    }
    // Codes outside the table read as a key that is up, after the call has been logged.
    if (virtualKey < 0 || virtualKey > 255) return 0;
    return world.keyStates[virtualKey];
}

void worldSetKeyDown(World& world, int virtualKey, bool down) {
    // The top bit of the short is the one hotkeyDown tests with 0x8000. The state holds until it
    // is set again, so a key left down records on each tick that passes the guards.
    world.keyStates[virtualKey] = down ? static_cast<short>(0x8000) : 0;
}

void worldLogHostCall(World& world, const char* name, std::uint64_t argument) {
    if (!world.recordCalls) return;
    LoggedCall call;
    call.name = name;
    call.args.push_back(argument);
    call.tick = world.tick;
    world.log.push_back(std::move(call));
}

// Taking log.size() before an action and passing it as from gives just the calls made since. A
// from at or past the end gives an empty list.
std::vector<std::string> worldCallNames(const World& world, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < world.log.size(); ++i) names.push_back(world.log[i].name);
    return names;
}
