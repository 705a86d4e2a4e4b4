// A test double of ScriptHookV.dll. Like the real host it runs the registered
// script on a fiber of its own: scriptWait switches back to the game's fiber,
// and each game tick switches to the script once. Natives are answered by the
// shared World.
#include <windows.h>

#include <cstdint>

#include "sim/wine/host_double.h"

namespace {

World world = [] {
    World fresh;
    worldReset(fresh);
    return fresh;
}();
void (*registeredScript)() = nullptr;
HINSTANCE registeredModule = nullptr;
void* gameFiber = nullptr;
void* scriptFiber = nullptr;

std::uint64_t handleValue(HINSTANCE module) {
    return reinterpret_cast<std::uintptr_t>(module);
}

void WINAPI runScript(void* script) {
    reinterpret_cast<void (*)()>(script)();
    for (;;) SwitchToFiber(gameFiber);  // a script that returns has nothing more to do
}

void dropScript() {
    // The script is parked inside scriptWait, on the game's side of the switch: safe to delete.
    if (scriptFiber != nullptr) DeleteFiber(scriptFiber);
    scriptFiber = nullptr;
    registeredScript = nullptr;
    registeredModule = nullptr;
}

}  // namespace

extern "C" void doubleScriptRegister(HINSTANCE module, void (*script)()) {
    worldLogHostCall(world, "scriptRegister", handleValue(module));
    dropScript();
    registeredModule = module;
    registeredScript = script;
}

extern "C" void doubleScriptUnregister(HINSTANCE module) {
    worldLogHostCall(world, "scriptUnregister", handleValue(module));
    if (module == registeredModule) dropScript();
}

extern "C" void doubleScriptWait(DWORD milliseconds) {
    worldLogHostCall(world, "scriptWait", milliseconds);
    if (scriptFiber == nullptr || GetCurrentFiber() != scriptFiber) {
        world.faults.push_back("scriptWait outside the script fiber");
        return;
    }
    SwitchToFiber(gameFiber);
}

extern "C" void doubleNativeInit(std::uint64_t hash) {
    worldNativeInit(world, hash);
}

extern "C" void doubleNativePush64(std::uint64_t value) {
    worldNativePush64(world, value);
}

extern "C" std::uint64_t* doubleNativeCall() {
    return worldNativeCall(world);
}

extern "C" World* hostDoubleWorld() {
    return &world;
}

extern "C" void hostDoubleTick() {
    ++world.tick;
    if (registeredScript == nullptr) return;
    if (gameFiber == nullptr) gameFiber = ConvertThreadToFiber(nullptr);
    if (scriptFiber == nullptr) scriptFiber = CreateFiber(1 << 20, runScript, reinterpret_cast<void*>(registeredScript));
    SwitchToFiber(scriptFiber);
}

extern "C" int hostDoubleRegisteredCount() {
    return registeredScript != nullptr ? 1 : 0;
}

extern "C" void* hostDoubleRegisteredModule() {
    return registeredModule;
}
