// module_tick_bench [ROUNDS [LABEL]]: the real Quillmoor.asi in the game stand-in under
// Wine. Each round times a block of recording ticks of the module, of the same module
// built without the lock between processes, and of bare CreateFile/WriteFile/CloseHandle
// cycles of the same line, in turn, so that drift meets all three alike; it prints the
// median and quartiles of the blocks' ratios.
// module_tick_bench --count TICKS: each contender's TICKS between marker files, for a
// wineserver request log (bench/wine_tick.sh counts the requests per record).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/wine/game.h"

namespace {

constexpr int blockTicks = 100;
constexpr double frameMicroseconds = 1e6 / 60;
const char line[] = "-1196.750000 -298.104736 29.375000 0\r\n";

double secondsNow() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The module loaded afresh, its start-up and first records done, the key held.
HINSTANCE__* startModule(const wchar_t* name) {
    gameResetWorld();
    World& world = gameWorld();
    world.recordCalls = false;  // the double then answers without logging
    worldPlayer(world) = Character{true, false, false, -1196.75f, -298.104736f, 30.375f};
    HINSTANCE__* module = gameLoadModule(gameProgramFolder() + name);
    if (module == nullptr) {
        std::printf("%ls did not load\n", name);
        std::exit(1);
    }
    worldSetKeyDown(world, 74, true);
    gameTick(3);
    return module;
}

void bareRecords(int count) {
    for (int i = 0; i < count; ++i) {
        HANDLE file = CreateFileA("baseline.dat", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written;
        WriteFile(file, line, sizeof line - 1, &written, nullptr);
        CloseHandle(file);
    }
}

// Seconds for `ticks` recording ticks of a module.
double moduleSeconds(const wchar_t* name, int ticks) {
    HINSTANCE__* module = startModule(name);
    const double start = secondsNow();
    gameTick(ticks);
    const double seconds = secondsNow() - start;
    gameUnloadModule(module);
    return seconds;
}

double quartile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// A file whose name shows in the wineserver's log, between the contenders' requests.
void marker(const char* name) {
    CloseHandle(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int count(int ticks) {
    const struct {
        const char* name;
        const wchar_t* module;
    } contenders[] = {{"locked", L"Quillmoor.asi"}, {"unlocked", L"Quillmoor_unlocked.asi"}, {"bare", nullptr}};
    for (const auto& contender : contenders) {
        HINSTANCE__* module = contender.module ? startModule(contender.module) : nullptr;
        marker((std::string("count-begin-") + contender.name + ".marker").c_str());
        if (module)
            gameTick(ticks);
        else
            bareRecords(ticks);
        marker((std::string("count-end-") + contender.name + ".marker").c_str());
        if (module) gameUnloadModule(module);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CreateDirectoryA("module-tick-bench", nullptr);
    SetCurrentDirectoryA("module-tick-bench");
    DeleteFileA("trainsXYZ.dat");
    DeleteFileA("baseline.dat");
    if (argc > 2 && std::strcmp(argv[1], "--count") == 0) return count(std::atoi(argv[2]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const char* label = argc > 2 ? argv[2] : "unpinned";

    std::vector<double> lockedRatios, unlockedRatios, lockedTicks, bareTicks;
    for (int round = 0; round < rounds; ++round) {
        const double locked = moduleSeconds(L"Quillmoor.asi", blockTicks);
        const double unlocked = moduleSeconds(L"Quillmoor_unlocked.asi", blockTicks);
        const double start = secondsNow();
        bareRecords(blockTicks);
        const double bare = secondsNow() - start;
        lockedRatios.push_back(locked / bare);
        unlockedRatios.push_back(unlocked / bare);
        lockedTicks.push_back(locked / blockTicks * 1e6);
        bareTicks.push_back(bare / blockTicks * 1e6);
    }
    const double lockedTick = quartile(lockedTicks, 0.5);
    std::printf("| Wine recording tick, with the lock, vs CreateFile/WriteFile/CloseHandle (%s, %d blocks of %d) | "
                "%.1f us | %.1f us | %.2f (%.2f to %.2f) | <= 1.30 |\n",
                label, rounds, blockTicks, lockedTick, quartile(bareTicks, 0.5), quartile(lockedRatios, 0.5),
                quartile(lockedRatios, 0.25), quartile(lockedRatios, 0.75));
    std::printf("| Wine recording tick, without the lock (%s) | | | %.2f (%.2f to %.2f) | <= 1.10 |\n", label,
                quartile(unlockedRatios, 0.5), quartile(unlockedRatios, 0.25), quartile(unlockedRatios, 0.75));
    std::printf("| Wine recording tick, with the lock, as a share of a 60 fps frame (%s) | %.2f %% | | | |\n", label,
                lockedTick / frameMicroseconds * 100);
    return gameWorld().faults.empty() ? 0 : 1;
}
