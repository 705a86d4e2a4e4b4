// The scenarios both suites run, written once: against the simulated host on Linux and
// against the real module in the host double under Wine (tests/support/test_host.h).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ini_corpus.h"
#include "tests/scenario_tables.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_host.h"

namespace {

using scenario::Calls;
using scenario::jKey;

class Scenario : public InFreshFolder {
protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        hostReset();
    }
    void TearDown() override {
        hostStop();
        EXPECT_EQ(world().faults, std::vector<std::string>{});
        InFreshFolder::TearDown();
    }
    World& world() { return hostWorld(); }

    void start() { ASSERT_TRUE(hostStart()) << "the module did not load"; }
    // A new start of the script in a fresh world, as when the game restarts it.
    void restart() {
        hostReset();
        start();
    }
    // The calls of the next tick's pass, scriptWait included.
    Calls nextPass() {
        const std::size_t from = world().log.size();
        hostTick();
        return worldCallNames(world(), from);
    }
    std::vector<std::string> subtitleTexts() {
        std::vector<std::string> texts;
        for (const Subtitle& subtitle : world().subtitles) texts.push_back(subtitle.text);
        return texts;
    }
};

TEST_F(Scenario, GuardsRunInOrderAndStopAtTheFirstThatFails) {
    start();
    for (const scenario::GuardCase& c : scenario::guardCases()) {
        scenario::applyGuardCase(world(), c);
        const std::size_t subtitles = world().subtitles.size();
        EXPECT_EQ(nextPass(), c.expected);
        EXPECT_EQ(world().subtitles.size(), subtitles + (c.expected == scenario::pass(5, true) ? 1 : 0));
    }
    EXPECT_EQ(recordedLines(), 1u);
    EXPECT_EQ(subtitleTexts(), std::vector<std::string>{"Coordinate Added"});
}

TEST_F(Scenario, OnlyTheKeyIsDownBitRecords) {
    start();
    std::size_t expectedLines = 0;
    for (const scenario::KeyCase& c : scenario::keyCases) {
        world().keyStates[jKey] = c.state;
        hostTick();
        expectedLines += c.records;
        EXPECT_EQ(recordedLines(), expectedLines) << std::hex << c.state;
    }
}

TEST_F(Scenario, HoldingTheKeyRecordsEveryTickWithASubtitle) {
    worldPlayer(world()) = Character{true, false, false, -12.5f, 300.25f, 30.0f};
    start();
    worldSetKeyDown(world(), jKey, true);
    hostTick(20);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "-12.500000 300.250000 29.000000 0\r\n";
    EXPECT_EQ(readFile("trainsXYZ.dat"), expected);
    ASSERT_EQ(world().subtitles.size(), 20u);
    for (const Subtitle& subtitle : world().subtitles) {
        EXPECT_EQ(subtitle.text, "Coordinate Added");
        EXPECT_EQ(subtitle.durationMs, 1800u);
    }
}

TEST_F(Scenario, AFailedAppendSaysNotSavedAndTheNextTickTriesAgain) {
    std::filesystem::create_directory("trainsXYZ.dat");
    start();
    worldSetKeyDown(world(), jKey, true);
    hostTick();
    std::filesystem::remove("trainsXYZ.dat");
    hostTick();
    EXPECT_EQ(subtitleTexts(), (std::vector<std::string>{"Coordinate Not Saved", "Coordinate Added"}));
    EXPECT_EQ(world().subtitles[0].durationMs, 1800u);
    EXPECT_EQ(recordedLines(), 1u);
}

TEST_F(Scenario, TheRememberedCharacterIsRecordedWhileDeathFollowsTheCurrentOne) {
    worldPlayer(world()) = Character{true, false, false, 1.0f, 2.0f, 3.0f};
    start();
    worldSetKeyDown(world(), jKey, true);

    world().characters[2] = Character{true, false, false, 7.0f, 8.0f, 9.0f};
    world().player = 2;  // the player switches character; the script keeps handle 1
    hostTick();
    EXPECT_EQ(readFile("trainsXYZ.dat"), "1.000000 2.000000 2.000000 0\r\n");

    world().characters[2].dead = true;  // the current one dies: nothing is recorded
    hostTick();
    world().characters[2].dead = false;
    world().characters[1].inTrain = true;  // the remembered one boards a train: nothing either
    hostTick();
    world().characters[1].inTrain = false;
    world().characters[1].exists = false;  // it is gone, and is not taken again
    hostTick(3);
    EXPECT_EQ(recordedLines(), 1u);
}

TEST_F(Scenario, TheHotkeyComesFromTheSettingsFileAtEachStart) {
    for (const scenario::SettingsCase& c : scenario::settingsCases) {
        std::filesystem::remove("Quillmoor.ini");
        std::filesystem::remove("trainsXYZ.dat");
        if (c.ini) writeFile("Quillmoor.ini", c.ini);
        restart();
        worldSetKeyDown(world(), c.idleKey, true);
        hostTick();
        EXPECT_EQ(recordedLines(), 0u) << (c.ini ? c.ini : "no file");
        if (c.recordingKey < 0) continue;
        worldSetKeyDown(world(), c.recordingKey, true);
        hostTick();
        EXPECT_EQ(recordedLines(), 1u) << (c.ini ? c.ini : "no file");
    }
}

// Whatever the settings file holds, the script keeps ticking on the key it names, or on J
// with a warning once, on the first pass, when it names none.
TEST_F(Scenario, EverySettingOfTheCorpusGivesTheKeyItNamesOrJWithAWarning) {
    for (const iniCorpus::IniCase& c : iniCorpus::cases()) {
        writeFile("Quillmoor.ini", c.text);
        restart();
        hostTick();
        if (HasFailure()) return;
        std::vector<int> sampled;
        for (const LoggedCall& call : world().log)
            if (call.name == "GetAsyncKeyState") sampled.push_back(static_cast<int>(call.args[0]));
        EXPECT_EQ(sampled, std::vector<int>(2, c.hotkey)) << c.name;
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

}  // namespace
