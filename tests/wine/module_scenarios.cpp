// The real Quillmoor.asi, loaded by the game stand-in into the host double under
// Wine: the Windows loader, the decorated imports, the real profile reader and
// the real C runtime's file writes.
#include <windows.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/file_text.h"
#include "sim/wine/game.h"
#include "sim/wine/host_double.h"
#include "tests/ini_corpus.h"
#include "tests/scenario_tables.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using scenario::jKey;

std::vector<std::string> subtitleTexts(const World& world) {
    std::vector<std::string> texts;
    for (const Subtitle& subtitle : world.subtitles) texts.push_back(subtitle.text);
    return texts;
}

// Another process holding trainsXYZ.dat open until released.
struct FileHolder {
    PROCESS_INFORMATION process{};
    // The write end of the child's standard input; closing it tells the child to let go. Nothing
    // closes it by itself, so each holdFile needs its releaseFile.
    HANDLE release = nullptr;
};

// Starts holdfile.exe with the given mode and waits for it to say it is ready, so that the
// scenario's ticks come after that. Two pipes join the processes: the answer comes over one, and
// closing the other ends the hold.
FileHolder holdFile(const wchar_t* mode) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn, release, ready, childOut;
    CreatePipe(&childIn, &release, &inherit, 0);
    CreatePipe(&ready, &childOut, &inherit, 0);
    // Both pipes were created inheritable for the sake of the child's ends. Were this end
    // inherited too, the child would hold its own input open and never see it close.
    SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ready, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + gameProgramFolder() + L"holdfile.exe\" trainsXYZ.dat " + mode;
    FileHolder holder;
    holder.release = release;
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &holder.process);
    // With these copies left open here, the read below would wait for ever on a child that ended
    // without answering, since the pipe would still have a writer.
    CloseHandle(childIn);
    CloseHandle(childOut);
    char line[16] = {};
    DWORD got = 0;
    const BOOL answered = started && ReadFile(ready, line, sizeof line - 1, &got, nullptr);
    CloseHandle(ready);
    // Only the beginning is compared, so a line break after the word does no harm. A failure is
    // recorded without leaving, so the caller still gets a holder to release.
    EXPECT_TRUE(answered && std::string(line, got).rfind("ready", 0) == 0) << "holdfile did not start";
    return holder;
}

void releaseFile(FileHolder& holder) {
    CloseHandle(holder.release);
    // The file is free only once the other process has let go, so a tick meant to write has to
    // come after this wait.
    WaitForSingleObject(holder.process.hProcess, 10000);
    CloseHandle(holder.process.hProcess);
    CloseHandle(holder.process.hThread);
}

// Each scenario plays in a fresh folder, the game's main folder, with the module loaded anew.
class ModuleScenario : public InFreshFolder {
protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        gameResetWorld();
    }
    void TearDown() override {
        // Unloading comes before the check, so that faults met while unloading count too.
        if (module != nullptr) gameUnloadModule(module);
        EXPECT_EQ(world().faults, std::vector<std::string>{});
        InFreshFolder::TearDown();
    }
    World& world() { return gameWorld(); }

    void load() {
        module = gameLoadModule(gameProgramFolder() + L"Quillmoor.asi");
        ASSERT_NE(module, nullptr) << "Quillmoor.asi did not load, or has no GetAsyncKeyState import";
    }
    // Loads the module and runs its first tick: settings read, character taken, a first pass.
    void start() {
        load();
        gameTick();
    }
    void unload() {
        ASSERT_TRUE(gameUnloadModule(module));
        module = nullptr;
    }
    scenario::Calls nextPass() {
        const std::size_t from = world().log.size();
        gameTick();
        return worldCallNames(world(), from);
    }
    std::string recorded() { return readFile("trainsXYZ.dat"); }

    HINSTANCE__* module = nullptr;
};

TEST_F(ModuleScenario, RegistersWithItsOwnHandleAndUnregistersOnUnload) {
    load();
    const auto handle = reinterpret_cast<std::uintptr_t>(module);
    ASSERT_EQ(world().log.size(), 1u);
    EXPECT_EQ(world().log[0].name, "scriptRegister");
    EXPECT_EQ(world().log[0].args[0], handle);
    EXPECT_EQ(hostDoubleRegisteredModule(), static_cast<void*>(module));

    gameTick(3);  // the script runs only when the host ticks it
    EXPECT_EQ(hostDoubleRegisteredCount(), 1);

    unload();
    EXPECT_EQ(world().log.back().name, "scriptUnregister");
    EXPECT_EQ(world().log.back().args[0], handle);
    EXPECT_EQ(hostDoubleRegisteredCount(), 0);
}

TEST_F(ModuleScenario, ImportsOnlyTheSystemTheRuntimeAndTheSixHostOperationsAndExportsNothing) {
    load();
    std::vector<std::string> dlls;
    std::vector<std::string> hostNames;
    bool readsTheProfile = false;
    bool samplesTheKey = false;
    for (const ModuleImports& table : gameModuleImports(module)) {
        std::string dll = table.dll;
        // Windows ignores case in DLL names and an import table may spell them either way, so they
        // are compared in capitals.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        dlls.push_back(dll);
        for (const std::string& name : table.names) {
            if (dll == "SCRIPTHOOKV.DLL") hostNames.push_back(name);
            readsTheProfile |= dll == "KERNEL32.DLL" && name == "GetPrivateProfileIntA";
            samplesTheKey |= dll == "USER32.DLL" && name == "GetAsyncKeyState";
        }
    }
    std::sort(dlls.begin(), dlls.end());
    std::sort(hostNames.begin(), hostNames.end());
    EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "SCRIPTHOOKV.DLL", "USER32.DLL"}));
    // These are decorated C++ names, in which the parameter and return types are part of the name:
    // the K in scriptWait's is an unsigned long. Changing a type in a declaration changes the
    // name, and the import would no longer match the host's function.
    EXPECT_EQ(hostNames, (std::vector<std::string>{
                             "?nativeCall@@YAPEA_KXZ",
                             "?nativeInit@@YAX_K@Z",
                             "?nativePush64@@YAX_K@Z",
                             "?scriptRegister@@YAXPEAUHINSTANCE__@@P6AXXZ@Z",
                             "?scriptUnregister@@YAXPEAUHINSTANCE__@@@Z",
                             "?scriptWait@@YAXK@Z",
                         }));
    EXPECT_TRUE(readsTheProfile);
    EXPECT_TRUE(samplesTheKey);
    EXPECT_EQ(gameModuleExportNames(module), std::vector<std::string>{});
}

TEST(ModuleFile, CarriesAVersionResourceForTheFileProperties) {
    const std::wstring path = gameProgramFolder() + L"Quillmoor.asi";
    DWORD ignored = 0;
    // The size is 0 when there is no version resource, so the check for an empty buffer has to
    // come before its use.
    std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    // Looks up one string in the table for US English (0409) and Unicode (04B0, code page 1200).
    // An absent name gives an empty string, so a comparison fails without following a null
    // pointer. The value lies inside info and is copied out up to its terminator.
    auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return std::wstring();
        return std::wstring(static_cast<const wchar_t*>(value));
    };
    EXPECT_EQ(text(L"ProductName"), L"Quillmoor");
    EXPECT_EQ(text(L"OriginalFilename"), L"Quillmoor.asi");
    EXPECT_FALSE(text(L"FileDescription").empty());
    EXPECT_EQ(text(L"FileVersion"), QUILLMOOR_VERSION);
}

TEST_F(ModuleScenario, WritesTheExactBytesWhateverTheLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
    char germanNumber[8];
    std::snprintf(germanNumber, sizeof germanNumber, "%.1f", 1.5);
    ASSERT_STREQ(germanNumber, "1,5");  // the runtime the module shares now writes decimal commas
    writeFile("trainsXYZ.dat", "1.000000 2.000000 3.000000 0");       // an unfinished last line
    worldPlayer(world()) = Character{true, false, false, -12.5f, 300.25f, 30.0f};
    // The key is still up in this tick, so it records nothing; the two records come from the two
    // ticks after it.
    start();
    worldSetKeyDown(world(), jKey, true);
    gameTick();
    // 29.0078125 is exact as a float and lies halfway between two six-decimal results. The
    // expected 29.007813 rounds it away from zero, where rounding to even would give 29.007812.
    // The recorded z is 1 below the character's: 30 becomes 29 and 0.5 becomes -0.5.
    worldPlayer(world()) = Character{true, false, false, 29.0078125f, -0.25f, 0.5f};
    gameTick();
    std::setlocale(LC_ALL, "C");
    // The break missing from the old last line is added before the first new record, so the two do
    // not run together.
    EXPECT_EQ(recorded(),
              "1.000000 2.000000 3.000000 0\r\n"
              "-12.500000 300.250000 29.000000 0\r\n"
              "29.007813 -0.250000 -0.500000 0\r\n");
    EXPECT_EQ(subtitleTexts(world()), (std::vector<std::string>{"Coordinate Added", "Coordinate Added"}));
    for (const Subtitle& subtitle : world().subtitles) EXPECT_EQ(subtitle.durationMs, 1800u);
}

TEST_F(ModuleScenario, AppendsLandWhileAnotherProcessSharesTheFile) {
    FileHolder holder = holdFile(L"shared");
    start();
    worldSetKeyDown(world(), jKey, true);
    gameTick(3);
    releaseFile(holder);
    EXPECT_EQ(recordedLines(), 3u);
    EXPECT_EQ(subtitleTexts(world()), std::vector<std::string>(3, "Coordinate Added"));
}

TEST_F(ModuleScenario, ALockedFileIsNotSavedAndTheTickAfterReleaseWrites) {
    FileHolder holder = holdFile(L"exclusive");
    start();
    worldSetKeyDown(world(), jKey, true);
    gameTick(2);
    releaseFile(holder);
    gameTick();
    // The two refused records are dropped, not kept for later: after three ticks only the third
    // one is in the file.
    EXPECT_EQ(recordedLines(), 1u);
    EXPECT_EQ(subtitleTexts(world()),
              (std::vector<std::string>{"Coordinate Not Saved", "Coordinate Not Saved", "Coordinate Added"}));
}

double milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Every core kept busy while it lives, as games load a machine: one busy_core a core,
// each ending when the pipe to it closes, also if this process ends first.
class BusyMachine {
public:
    BusyMachine() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        for (DWORD core = 0; core < system.dwNumberOfProcessors; ++core) {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            HANDLE childIn, release;
            CreatePipe(&childIn, &release, &inherit, 0);
            // Later children are started with inheritance on. If one got a copy of this handle,
            // closing it here would not close the pipe, and busy_core would go on spinning.
            SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = childIn;
            std::wstring command = L"\"" + gameProgramFolder() + L"busy_core.exe\"";
            PROCESS_INFORMATION busy{};
            const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &busy);
            CloseHandle(childIn);
            EXPECT_TRUE(started) << "busy_core did not start";
            if (!started) {
                CloseHandle(release);
                continue;
            }
            CloseHandle(busy.hThread);
            // Only processes that started get here, so cores() counts those and not the machine's
            // processors.
            cores_.push_back({busy.hProcess, release});
        }
    }
    ~BusyMachine() {
        // All pipes are closed before the first wait, so the processes end side by side and not
        // one after another. One still running after its 10 seconds is terminated.
        for (const Core& core : cores_) CloseHandle(core.release);
        for (const Core& core : cores_) {
            if (WaitForSingleObject(core.process, 10000) != WAIT_OBJECT_0) TerminateProcess(core.process, 1);
            CloseHandle(core.process);
        }
    }
    std::size_t cores() const { return cores_.size(); }

private:
    struct Core {
        HANDLE process, release;
    };
    std::vector<Core> cores_;
};

// Another game stalled with the append lock held, on a machine with every core busy: the
// first tick waits about a frame and says Not Saved, the later ones try only briefly, and
// the tick after the release writes.
TEST_F(ModuleScenario, ALockHeldByAnotherGameCostsOneWaitThenOneTryATick) {
    // Needs a name and comes first: it then lives to the end of the test, and both the held and
    // the normal ticks are timed under the same load.
    const BusyMachine busy;
    constexpr int heldTicks = 40;
    auto timedTicks = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            LARGE_INTEGER before, after;
            QueryPerformanceCounter(&before);
            gameTick();
            QueryPerformanceCounter(&after);
            times.push_back(milliseconds(before, after));
        }
        return times;
    };
    FileHolder holder = holdFile(L"locked");
    start();
    worldSetKeyDown(world(), jKey, true);
    // start() ticked with the key up, so held[0] is the first tick that wants to write.
    const std::vector<double> held = timedTicks(heldTicks);
    releaseFile(holder);
    const std::vector<double> normal = timedTicks(heldTicks);

    std::vector<std::string> expected(heldTicks, "Coordinate Not Saved");
    expected.resize(2 * heldTicks, "Coordinate Added");
    EXPECT_EQ(subtitleTexts(world()), expected);
    EXPECT_EQ(recordedLines(), static_cast<std::size_t>(heldTicks));
    EXPECT_LT(held[0], 200) << "Not Saved within 200 ms";
    EXPECT_GE(held[0], 10) << "the first tick waits about a frame for the lock";
    auto mean = [](const std::vector<double>& t, std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < t.size(); ++i) sum += t[i];
        return sum / static_cast<double>(t.size() - from);
    };
    // Leaves out the long first tick. With a normal tick of 0.5 ms the limit is 3 ms, well under a
    // frame's wait; the added 2 ms keeps the limit usable when normal ticks take almost no time.
    EXPECT_LT(mean(held, 1), 2 * mean(normal, 0) + 2) << "while it stays held, a tick costs one try, not a frame";
}

// Games appending to one file at once, on a machine with every core busy: on Wine an
// append is "ask the size, write there", so only the lock between processes keeps records
// whole and apart, and a lock changing hands is waited for, not given up on.
TEST_F(ModuleScenario, FourGamesAppendingAtOnceLoseAndTearNothing) {
    const BusyMachine busy;
    ASSERT_GT(busy.cores(), 0u);
    // Entry by entry these belong to linePrefixes, games, outputs and seen below, so their order
    // must agree. All four are exact as floats, so six decimals print them without rounding and
    // the prefixes can be compared as text.
    const char* const tags[] = {"1", "-22.5", "333.25", "-4444.125"};  // lines of four lengths
    const char* const linePrefixes[] = {"1.000000 ", "-22.500000 ", "333.250000 ", "-4444.125000 "};
    constexpr int ticks = 3000;
    std::vector<PROCESS_INFORMATION> games;
    std::vector<HANDLE> outputs;
    for (const char* tag : tags) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read, write;
        // Each game prints its 3,000 letters at the end, which fit in the 64 KB asked for here, so
        // none has to wait while another's pipe is being read.
        CreatePipe(&read, &write, &inherit, 1 << 16);
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + gameProgramFolder() + L"concurrent_writer.exe\" " +
                               std::wstring(tag, tag + std::strlen(tag)) + L" " + std::to_wstring(ticks);
        PROCESS_INFORMATION game{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &game));
        // Closed before the next game starts, or that one would inherit it, and reading this
        // game's output would not end until the later ones had ended too.
        CloseHandle(write);
        games.push_back(game);
        outputs.push_back(read);
    }
    std::vector<std::string> seen;
    for (std::size_t g = 0; g < games.size(); ++g) {
        std::string out;
        char buffer[4096];
        DWORD got;
        while (ReadFile(outputs[g], buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
        WaitForSingleObject(games[g].hProcess, INFINITE);
        DWORD status = 1;
        GetExitCodeProcess(games[g].hProcess, &status);
        EXPECT_EQ(status, 0u) << tags[g];
        CloseHandle(games[g].hProcess);
        CloseHandle(games[g].hThread);
        CloseHandle(outputs[g]);
        // One letter a tick; the loop over seen[g] below indexes by tick and relies on this
        // length.
        ASSERT_EQ(out.size(), static_cast<std::size_t>(ticks)) << tags[g];
        seen.push_back(out);
    }

    // Every line whole; each game's lines in its order; every "Coordinate Added" there.
    std::vector<std::vector<int>> ticksFound(std::size(tags));
    const std::string text = recorded();
    std::size_t start = 0, torn = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        // Ends at std::size(tags) when no prefix fits, which marks the line as torn.
        std::size_t game = 0;
        while (game < std::size(tags) && line.rfind(linePrefixes[game], 0) != 0) ++game;
        float x, y, z;
        char tail[8] = {};
        // The fourth field is read as text to catch records run together: a 0 followed at once by
        // 1.000000 gives 01.0000, cut at the seven characters tail has room for. z must be 0
        // because concurrent_writer places its character at 1 and the record is 1 lower.
        if (game == std::size(tags) || std::sscanf(line.c_str(), "%f %f %f %7s", &x, &y, &z, tail) != 4 ||
            std::string(tail) != "0" || z != 0.0f) {
            ++torn;
            continue;
        }
        ticksFound[game].push_back(static_cast<int>(y));
    }
    EXPECT_EQ(torn, 0u);
    std::size_t notSaved = 0;
    for (std::size_t g = 0; g < std::size(tags); ++g) {
        std::vector<int> added;
        for (int tick = 0; tick < ticks; ++tick)
            if (seen[g][static_cast<std::size_t>(tick)] == 'A') added.push_back(tick);
        notSaved += static_cast<std::size_t>(ticks) - added.size();
        EXPECT_EQ(ticksFound[g], added) << tags[g] << ": each line said Added is in the file, in order, and no other";
    }
    // 4 games of 3,000 ticks allow fewer than 120 refusals.
    EXPECT_LT(notSaved, std::size(tags) * ticks / 100) << "Coordinate Not Saved under 1 % of ticks";
}

TEST_F(ModuleScenario, AFileDeletedOrRenamedBetweenTicksIsCreatedAfresh) {
    start();
    worldSetKeyDown(world(), jKey, true);
    gameTick(2);
    // This call and the removal below throw on failure, so the test also needs the module to keep
    // no handle open between ticks that would forbid them.
    fs::rename("trainsXYZ.dat", "track-1.dat");
    gameTick();
    fs::remove("trainsXYZ.dat");
    gameTick();
    EXPECT_EQ(recordedLines(), 1u);
    // The character has not moved, so all records are equally long: the two from before the
    // renaming lie in track-1.dat, the third went with the deleted file, and the fourth is alone
    // in the new one.
    EXPECT_EQ(readFile("track-1.dat").size(), 2 * recorded().size());
    EXPECT_EQ(subtitleTexts(world()), std::vector<std::string>(4, "Coordinate Added"));
}

}  // namespace

namespace {

// The real profile reader, the one the module calls, against the corpus.
using ProfileReaderCorpus = InFreshFolder;

TEST_F(ProfileReaderCorpus, TheRealReaderAgreesWithTheTable) {
    // A full path is needed: given a bare file name, these functions look in the Windows folder.
    const std::string path = (fs::current_path() / "corpus.ini").string();
    for (const iniCorpus::IniCase& c : iniCorpus::cases()) {
        writeFile(path, c.text);
        const unsigned int read = GetPrivateProfileIntA("Recorder", "Key", 74, path.c_str());
        EXPECT_EQ(read, c.key) << c.name;
        char text[64];
        GetPrivateProfileStringA("Recorder", "Key", "", text, sizeof text, path.c_str());
        EXPECT_EQ(std::string(text), c.value) << c.name;
    }
}

}  // namespace
