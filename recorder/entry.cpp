// The module entry: registers the script on load and unregisters it on unload, nothing else.
#include "recorder/recorder.h"

namespace {
constexpr std::uint32_t processDetach = 0;
constexpr std::uint32_t processAttach = 1;
}  // namespace

extern "C" int DllMain(HINSTANCE__* module, std::uint32_t reason, void* /*reserved*/) {
    if (reason == processAttach) scriptRegister(module, scriptMain);
    if (reason == processDetach) scriptUnregister(module);
    return 1;
}
