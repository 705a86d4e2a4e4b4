// scriptMain and its per-tick pass against the simulated host.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/ini_corpus.h"
#include "tests/support/test_folder.h"
#include "tests/scenario_tables.h"

namespace {

using scenario::Calls;
using scenario::jKey;

// A started script in a fresh folder: DllMain has registered it and it has run its first tick.
class Script : public InFreshFolder {
protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        simReset();
    }
    void TearDown() override {
        EXPECT_EQ(world().faults, std::vector<std::string>{});
        InFreshFolder::TearDown();
    }
    World& world() { return simWorld(); }

    void start() {
        DllMain(simModuleHandle(), 1, nullptr);
        simTick();  // reads the settings, takes the character, makes its first pass
    }
    // The calls of the next tick's pass, scriptWait included.
    Calls nextPass() {
        const std::size_t from = world().log.size();
        simTick();
        return worldCallNames(world(), from);
    }
};

TEST_F(Script, DllMainRegistersOnAttachAndUnregistersOnDetach) {
    struct EntryCase {
        std::uint32_t reason;
        const char* expectedCall;  // nullptr: no host call
    };
    const EntryCase cases[] = {
        // reason             host call
        {1 /* attach */,      "scriptRegister"},
        {2 /* thread attach */, nullptr},
        {3 /* thread detach */, nullptr},
        {0 /* detach */,      "scriptUnregister"},
    };
    const auto handle = reinterpret_cast<std::uintptr_t>(simModuleHandle());
    for (const EntryCase& c : cases) {
        const std::size_t from = world().log.size();
        EXPECT_EQ(DllMain(simModuleHandle(), c.reason, nullptr), 1) << c.reason;
        if (c.expectedCall == nullptr) {
            EXPECT_EQ(world().log.size(), from) << c.reason;
            continue;
        }
        ASSERT_EQ(world().log.size(), from + 1) << c.reason;
        EXPECT_EQ(world().log[from].name, c.expectedCall);
        EXPECT_EQ(world().log[from].args[0], handle);
    }
    EXPECT_FALSE(simScriptRegistered());
}

TEST_F(Script, StartReadsTheSettingsAndTakesThePlayerThenMakesAPass) {
    start();
    EXPECT_EQ(worldCallNames(world()),
              (Calls{"scriptRegister", "PLAYER_PED_ID", "DOES_ENTITY_EXIST", "PLAYER_PED_ID", "IS_ENTITY_DEAD",
                     "IS_PED_IN_ANY_TRAIN", "IS_PAUSE_MENU_ACTIVE", "GetAsyncKeyState", "scriptWait"}));
    EXPECT_EQ(recordKey, jKey);
    EXPECT_EQ(playerPed, 1u);
    EXPECT_EQ(world().log.back().args[0], 0u);  // scriptWait(0)
}

TEST_F(Script, AnyHandleIsPushedZeroExtendedAndRecorded) {
    const std::uint32_t handles[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
    for (const std::uint32_t handle : handles) {
        std::remove("trainsXYZ.dat");
        simReset();
        world().characters.clear();
        world().characters[handle] = Character{true, false, false, 4.0f, 5.0f, 6.0f};
        world().player = handle;
        start();
        worldSetKeyDown(world(), jKey, true);
        simTick();
        EXPECT_EQ(playerPed, handle);
        EXPECT_EQ(readFile("trainsXYZ.dat"), "4.000000 5.000000 5.000000 0\r\n") << std::hex << handle;
        // The world faults on any handle with bits above 32; TearDown checks there are none.
    }
}

TEST_F(Script, AChangedSettingsFileWaitsForTheNextStart) {
    start();
    writeFile("Quillmoor.ini", "[Recorder]\nKey=75\n");
    worldSetKeyDown(world(), 75, true);
    simTick();
    EXPECT_EQ(recordedLines(), 0u);

    DllMain(simModuleHandle(), 0, nullptr);
    start();
    simTick();
    EXPECT_EQ(recordKey, 75);
    EXPECT_EQ(recordedLines(), 2u);  // the start's own pass and this one
}

}  // namespace
