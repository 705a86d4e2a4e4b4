// scriptMain and its per-tick pass against the simulated host.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/ini_corpus.h"
#include "tests/linux/test_folder.h"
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
    std::size_t recordedLines() {
        const std::string text = readFile("trainsXYZ.dat");
        std::size_t lines = 0;
        for (char c : text) lines += c == '\n';
        return lines;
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

TEST_F(Script, GuardsRunInOrderAndStopAtTheFirstThatFails) {
    start();
    for (const scenario::GuardCase& c : scenario::guardCases()) {
        scenario::applyGuardCase(world(), c);
        const std::size_t subtitles = world().subtitles.size();
        EXPECT_EQ(nextPass(), c.expected);
        EXPECT_EQ(world().subtitles.size(), subtitles + (c.expected == scenario::pass(5, true) ? 1 : 0));
    }
    EXPECT_EQ(recordedLines(), 1u);
}

TEST_F(Script, OnlyTheKeyIsDownBitRecords) {
    start();
    std::size_t expectedLines = 0;
    for (const scenario::KeyCase& c : scenario::keyCases) {
        world().keyStates[jKey] = c.state;
        simTick();
        expectedLines += c.records;
        EXPECT_EQ(recordedLines(), expectedLines) << std::hex << c.state;
    }
}

TEST_F(Script, HoldingTheKeyRecordsEveryTickWithASubtitle) {
    worldPlayer(world()) = Character{true, false, false, -12.5f, 300.25f, 30.0f};
    start();
    worldSetKeyDown(world(), jKey, true);
    simTick(20);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "-12.500000 300.250000 29.000000 0\r\n";
    EXPECT_EQ(readFile("trainsXYZ.dat"), expected);
    ASSERT_EQ(world().subtitles.size(), 20u);
    for (const Subtitle& subtitle : world().subtitles) {
        EXPECT_EQ(subtitle.text, "Coordinate Added");
        EXPECT_EQ(subtitle.durationMs, 1800u);
    }
}

TEST_F(Script, AFailedAppendSaysNotSavedAndTheNextTickTriesAgain) {
    mkdir("trainsXYZ.dat", 0755);
    start();
    worldSetKeyDown(world(), jKey, true);
    simTick();
    rmdir("trainsXYZ.dat");
    simTick();
    ASSERT_EQ(world().subtitles.size(), 2u);
    EXPECT_EQ(world().subtitles[0].text, "Coordinate Not Saved");
    EXPECT_EQ(world().subtitles[0].durationMs, 1800u);
    EXPECT_EQ(world().subtitles[1].text, "Coordinate Added");
    EXPECT_EQ(recordedLines(), 1u);
}

TEST_F(Script, TheRememberedCharacterIsRecordedWhileDeathFollowsTheCurrentOne) {
    worldPlayer(world()) = Character{true, false, false, 1.0f, 2.0f, 3.0f};
    start();
    worldSetKeyDown(world(), jKey, true);

    world().characters[2] = Character{true, false, false, 7.0f, 8.0f, 9.0f};
    world().player = 2;  // the player switches character; the script keeps handle 1
    simTick();
    EXPECT_EQ(readFile("trainsXYZ.dat"), "1.000000 2.000000 2.000000 0\r\n");

    world().characters[2].dead = true;  // the current one dies: nothing is recorded
    simTick();
    world().characters[2].dead = false;
    world().characters[1].inTrain = true;  // the remembered one boards a train: nothing either
    simTick();
    world().characters[1].inTrain = false;
    world().characters[1].exists = false;  // it is gone, and is not taken again
    simTick(3);
    EXPECT_EQ(recordedLines(), 1u);
    EXPECT_EQ(playerPed, 1u);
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

TEST_F(Script, TheHotkeyComesFromTheSettingsFileAtEachStart) {
    for (const scenario::SettingsCase& c : scenario::settingsCases) {
        std::remove("Quillmoor.ini");
        std::remove("trainsXYZ.dat");
        if (c.ini) writeFile("Quillmoor.ini", c.ini);
        simReset();
        start();
        worldSetKeyDown(world(), c.idleKey, true);
        simTick();
        EXPECT_EQ(recordedLines(), 0u) << (c.ini ? c.ini : "no file");
        if (c.recordingKey < 0) continue;
        worldSetKeyDown(world(), c.recordingKey, true);
        simTick();
        EXPECT_EQ(recordedLines(), 1u) << (c.ini ? c.ini : "no file");
    }
}

TEST_F(Script, EverySettingOfTheCorpusKeepsTheScriptRunningOnTheKeyItNames) {
    for (const iniCorpus::IniCase& c : iniCorpus::cases()) {
        writeFile("Quillmoor.ini", c.text);
        simReset();
        start();
        simTick(2);
        EXPECT_EQ(recordKey, c.hotkey) << c.name;
        const LoggedCall& sample = world().log[world().log.size() - 2];
        ASSERT_EQ(sample.name, "GetAsyncKeyState") << c.name;  // still ticking, still sampling
        EXPECT_EQ(static_cast<std::int32_t>(sample.args[0]), c.hotkey) << c.name;
        if (c.warns) {
            ASSERT_EQ(world().subtitles.size(), 1u) << c.name << ": shown once";
            EXPECT_EQ(world().subtitles[0].text, iniCorpus::warningFor(c)) << c.name;
            EXPECT_EQ(world().subtitles[0].durationMs, 5000u) << c.name;
            EXPECT_EQ(world().subtitles[0].tick, 1) << c.name << ": on the first pass";
        } else {
            EXPECT_TRUE(world().subtitles.empty()) << c.name;
        }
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
