// module_tick_bench [TICKS]: the real Quillmoor.asi in the game stand-in under Wine.
// Times TICKS recording ticks against TICKS CreateFile/WriteFile/CloseHandle
// cycles of the same line in the same folder and process, and prints the ratio.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/wine/game.h"

namespace {

double secondsNow() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 10000;
    CreateDirectoryA("module-tick-bench", nullptr);
    SetCurrentDirectoryA("module-tick-bench");
    DeleteFileA("trainsXYZ.dat");
    DeleteFileA("baseline.dat");

    gameResetWorld();
    World& world = gameWorld();
    world.recordCalls = false;  // the double then answers without logging
    worldPlayer(world) = Character{true, false, false, -1196.75f, -298.104736f, 30.375f};
    HINSTANCE__* module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    if (module == nullptr) {
        std::printf("Quillmoor.asi did not load\n");
        return 1;
    }
    worldSetKeyDown(world, 74, true);
    gameTick(10);  // start-up and a warm file

    const double moduleStart = secondsNow();
    gameTick(ticks);
    const double moduleSeconds = secondsNow() - moduleStart;
    gameUnloadModule(module);

    const char line[] = "-1196.750000 -298.104736 29.375000 0\r\n";
    const double bareStart = secondsNow();
    for (int i = 0; i < ticks; ++i) {
        HANDLE file = CreateFileA("baseline.dat", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written;
        WriteFile(file, line, sizeof line - 1, &written, nullptr);
        CloseHandle(file);
    }
    const double bareSeconds = secondsNow() - bareStart;

    WIN32_FILE_ATTRIBUTE_DATA recorded{};
    GetFileAttributesExA("trainsXYZ.dat", GetFileExInfoStandard, &recorded);
    const unsigned long long expectedSize = (ticks + 10ull) * (sizeof line - 1);
    std::printf("| %d recording ticks of Quillmoor.asi under Wine vs CreateFile/WriteFile/CloseHandle | %.1f us | %.1f us | %.2f | <= 1.50 |\n",
                ticks, moduleSeconds / ticks * 1e6, bareSeconds / ticks * 1e6, moduleSeconds / bareSeconds);
    if (recorded.nFileSizeLow != expectedSize || !world.faults.empty()) {
        std::printf("unexpected: %lu bytes recorded, %zu faults\n", recorded.nFileSizeLow, world.faults.size());
        return 1;
    }
    return 0;
}
