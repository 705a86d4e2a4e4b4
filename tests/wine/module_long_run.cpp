// 100,000 recording ticks of the real Quillmoor.asi under Wine: every line whole and
// well-formed, and the process's memory flat. Labelled "long".
#include <windows.h>
#include <psapi.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sim/file_text.h"
#include "sim/wine/game.h"
#include "tests/support/record_check.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// The process's committed memory; Wine leaves PrivateUsage at 0, so the page-file
// charge (the same commit count) stands in when it does.
SIZE_T privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

using ModuleLongRun = InFreshFolder;

TEST_F(ModuleLongRun, AHundredThousandRecordingTicksGiveWholeLinesInFlatMemory) {
    constexpr int ticks = 100000;

    gameResetWorld();
    World& world = gameWorld();
    world.recordCalls = false;  // the double answers without keeping a log
    HINSTANCE__* module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
    ASSERT_NE(module, nullptr);
    worldSetKeyDown(world, 74, true);

    SIZE_T afterWarmUp = 0;
    for (int n = 0; n < ticks; ++n) {
        Character& player = worldPlayer(world);
        player.x = static_cast<float>(n) * 0.37f - 5000.0f;
        player.y = static_cast<float>(n % 4099) * -1.5f;
        player.z = static_cast<float>(n % 613) * 0.125f;
        gameTick();
        if (n == 999) afterWarmUp = privateBytes();
    }
    const SIZE_T atEnd = privateBytes();
    gameUnloadModule(module);
    EXPECT_TRUE(world.faults.empty());

    const std::string text = readFile("trainsXYZ.dat");
    const RecordScan scan = scanRecords(text, [](std::string_view, std::size_t) { return std::string(); });
    ASSERT_EQ(scan.problem, "");
    EXPECT_EQ(scan.lines, static_cast<std::size_t>(ticks));
    EXPECT_EQ(text.size(), scan.bytes);
    EXPECT_LT(atEnd > afterWarmUp ? atEnd - afterWarmUp : 0, SIZE_T{256 * 1024})
        << "private bytes after 1,000 ticks: " << afterWarmUp << ", at the end: " << atEnd;
    ASSERT_NE(afterWarmUp, SIZE_T{0}) << "no memory figure from GetProcessMemoryInfo";
    std::printf("private bytes after 1,000 ticks: %zu, after %d: %zu\n", static_cast<std::size_t>(afterWarmUp), ticks,
                static_cast<std::size_t>(atEnd));
}

}  // namespace
