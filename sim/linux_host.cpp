// The host operations for the Linux build, played by the simulated host.
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/windows_calls.h"
#include "sim/sim_host.h"

namespace {

World world;
void (*registeredScript)() = nullptr;
HINSTANCE__* registeredModule = nullptr;
bool scriptStarted = false;
bool insideScript = false;

ucontext_t gameContext;
ucontext_t scriptContext;
// One mebibyte, allocated once and reused by each script in turn. A new context starts afresh on
// it, so the frames of an earlier script are overwritten without unwinding.
std::vector<char> scriptStack(1 << 20);

std::uint64_t handleValue(const HINSTANCE__* module) {
    return reinterpret_cast<std::uintptr_t>(module);
}

void runScript();

// Kept apart from simTick: getcontext returns like setjmp, which would put its locals at risk.
void prepareScriptContext() {
    getcontext(&scriptContext);
    scriptContext.uc_stack.ss_sp = scriptStack.data();
    scriptContext.uc_stack.ss_size = scriptStack.size();
    // With no successor context the thread would end if runScript returned, so its closing loop
    // must never exit.
    scriptContext.uc_link = nullptr;
    makecontext(&scriptContext, runScript, 0);
}

void runScript() {
    registeredScript();
    // A script that returns simply has nothing more to do; park it like the real host.
    for (;;) {
        insideScript = false;
        swapcontext(&scriptContext, &gameContext);
    }
}

}  // namespace

World& simWorld() {
    return world;
}

void simReset() {
    worldReset(world);
    registeredScript = nullptr;
    registeredModule = nullptr;
    scriptStarted = false;
}

bool simScriptRegistered() {
    return registeredScript != nullptr;
}

HINSTANCE__* simModuleHandle() {
    static char moduleImage;
    return reinterpret_cast<HINSTANCE__*>(&moduleImage);
}

// A tick counts even with no script registered. The first one given to a script runs it from its
// start to its first scriptWait: for scriptMain that is the settings and one recordPass, so
// simTick(3) makes three passes.
void simTick(int count) {
    for (int i = 0; i < count; ++i) {
        ++world.tick;
        if (registeredScript == nullptr) continue;
        if (!scriptStarted) {
            prepareScriptContext();
            scriptStarted = true;
        }
        insideScript = true;
        swapcontext(&gameContext, &scriptContext);
    }
}

extern "C" void scriptRegister(HINSTANCE__* module, void (*script)()) {
    worldLogHostCall(world, "scriptRegister", handleValue(module));
    registeredModule = module;
    registeredScript = script;
    // Makes the next tick build a new context, so a script registered again starts from its
    // beginning, not at its last wait.
    scriptStarted = false;
}

extern "C" void scriptUnregister(HINSTANCE__* module) {
    worldLogHostCall(world, "scriptUnregister", handleValue(module));
    if (module != registeredModule) return;
    registeredScript = nullptr;
    registeredModule = nullptr;
    scriptStarted = false;
}

extern "C" void scriptWait(std::uint32_t milliseconds) {
    worldLogHostCall(world, "scriptWait", milliseconds);
    // Switching from the game's side would save the game's state over scriptContext, so such a
    // call is recorded as a fault and returns at once.
    if (!insideScript) {
        world.faults.push_back("scriptWait outside the script context");
        return;
    }
    insideScript = false;
    // The milliseconds are only logged: whatever their number, the script resumes here on the next
    // tick it gets.
    swapcontext(&scriptContext, &gameContext);
}

extern "C" void nativeInit(std::uint64_t hash) {
    worldNativeInit(world, hash);
}

extern "C" void nativePush64(std::uint64_t value) {
    worldNativePush64(world, value);
}

extern "C" std::uint64_t* nativeCall() {
    return worldNativeCall(world);
}

// The keyboard the recorder samples is the simulated world's.
extern "C" short GetAsyncKeyState(int virtualKey) {
    return worldKeyState(world, virtualKey);
}
