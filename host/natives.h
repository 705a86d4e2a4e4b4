// One wrapper per game native the recorder uses, each a single
// nativeInit / nativePush64 / nativeCall sequence with the native's hash.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/host.h"

using Ped = std::uint32_t;  // PLAYER_PED_ID's handle: the low 32 bits of its result

// A position result: three floats at bytes 0, 8 and 16 of the result storage.
struct NativeVector3 {
    float x;
    std::uint32_t unusedAfterX;
    float y;
    std::uint32_t unusedAfterY;
    float z;
    std::uint32_t unusedAfterZ;
};
static_assert(sizeof(NativeVector3) == 24, "NativeVector3 must match the host's result layout");

// A truth value lives in the low 32 bits; the host leaves the rest undefined.
inline bool nativeTruth(const std::uint64_t* result) {
    return static_cast<std::uint32_t>(*result) != 0;
}

inline std::uint64_t nativeText(const char* text) {
    return reinterpret_cast<std::uintptr_t>(text);
}

inline Ped PLAYER_PED_ID() {
    nativeInit(0xD80958FC74E988A6);
    return static_cast<Ped>(*nativeCall());
}

inline bool DOES_ENTITY_EXIST(Ped entity) {
    nativeInit(0x7239B21A38F536BA);
    nativePush64(entity);
    return nativeTruth(nativeCall());
}

inline bool IS_ENTITY_DEAD(Ped entity) {
    nativeInit(0x5F9532F3B5CC2551);
    nativePush64(entity);
    return nativeTruth(nativeCall());
}

inline bool IS_PED_IN_ANY_TRAIN(Ped ped) {
    nativeInit(0x6F972C1AB75A1ED0);
    nativePush64(ped);
    return nativeTruth(nativeCall());
}

inline bool IS_PAUSE_MENU_ACTIVE() {
    nativeInit(0xB0034A223497FFCB);
    return nativeTruth(nativeCall());
}

inline NativeVector3 GET_ENTITY_COORDS(Ped entity, bool alive) {
    nativeInit(0x3FEF770D40960D5A);
    nativePush64(entity);
    nativePush64(alive ? 1 : 0);
    NativeVector3 position;
    std::memcpy(&position, nativeCall(), sizeof position);
    return position;
}

inline void BEGIN_TEXT_COMMAND_PRINT(const char* textLabel) {
    nativeInit(0xB87A37EEB7FAA67D);
    nativePush64(nativeText(textLabel));
    nativeCall();
}

inline void ADD_TEXT_COMPONENT_SUBSTRING_PLAYER_NAME(const char* text) {
    nativeInit(0x6C188BE134E074AA);
    nativePush64(nativeText(text));
    nativeCall();
}

inline void END_TEXT_COMMAND_PRINT(std::uint32_t durationMs, bool drawImmediately) {
    nativeInit(0x9D77056A530643F6);
    nativePush64(durationMs);
    nativePush64(drawImmediately ? 1 : 0);
    nativeCall();
}
