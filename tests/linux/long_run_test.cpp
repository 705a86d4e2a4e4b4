// Long runs, labelled "long" and run under the sanitizers: the module must keep
// writing whole, well-formed lines for as long as a player holds the key.
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/test_folder.h"
#include "tests/support/record_check.h"

namespace {

// A position for tick n: varied signs, sizes and fractions, deterministic.
Character positionAt(std::uint32_t n) {
    const float x = static_cast<float>(static_cast<std::int32_t>(n * 2654435761u)) / 65536.0f;
    const float y = -static_cast<float>(n % 100003) * 0.03125f;
    const float z = static_cast<float>(n % 977) * 0.5f - 0.25f;
    return Character{true, false, false, x, y, z};
}

std::string expectedRecord(const Character& c) {
    char line[maxRecordLength];
    return std::string(line, formatRecord(c.x, c.y, c.z - 1.0f, line));
}

using LongRun = InFreshFolder;

TEST_F(LongRun, AMillionRecordingTicksGiveAMillionWholeLines) {
    constexpr std::uint32_t ticks = 1000000;
    simReset();
    simWorld().recordCalls = false;
    DllMain(simModuleHandle(), 1, nullptr);
    worldSetKeyDown(simWorld(), 74, true);
    for (std::uint32_t n = 0; n < ticks; ++n) {
        worldPlayer(simWorld()) = positionAt(n);
        simTick();  // the first tick also starts the script: settings, character, first pass
    }
    DllMain(simModuleHandle(), 0, nullptr);
    ASSERT_EQ(simWorld().faults, std::vector<std::string>{});

    const std::string file = readFile("trainsXYZ.dat");
    const RecordScan scan = scanRecords(file, [](std::string_view line, std::size_t index) {
        const bool itsTick = std::string(line) + "\r\n" == expectedRecord(positionAt(static_cast<std::uint32_t>(index)));
        return std::string(itsTick ? "" : "not the record of its tick");
    });
    ASSERT_EQ(scan.problem, "");
    EXPECT_EQ(scan.lines, ticks);
    EXPECT_EQ(file.size(), scan.bytes);
}

// Another process tails the file while records arrive, as a live viewer would: each read
// that reaches the file's end must end on a line's end, since a viewer shows what it got.
// Linux grows the file a page at a time within one write, so the end may also fall on a
// page boundary; anywhere else, the record was written in pieces.
// Exit status: 0 when it saw `expected` lines, every one whole and well-formed.
int tailFile(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = open("trainsXYZ.dat", O_RDONLY);
        if (fd < 0) usleep(1000);
    }
    std::string pending;
    std::size_t seen = 0, offset = 0;
    constexpr std::size_t page = 4096;
    char buffer[1 << 16];
    while (seen < expected && std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            usleep(200);
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::size_t>(got);
        std::size_t start = 0, end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
            if (end == start || pending[end - 1] != '\r') return 2;
            if (!isWellFormedRecord(std::string_view(pending).substr(start, end - 1 - start))) return 3;
            ++seen;
            start = end + 1;
        }
        pending.erase(0, start);
        if (static_cast<std::size_t>(got) < sizeof buffer && !pending.empty() && offset % page != 0) return 5;
    }
    return seen == expected && pending.empty() ? 0 : 4;
}

TEST_F(LongRun, AReaderTailingTheFileOnlyEverSeesWholeLines) {
    constexpr std::uint32_t records = 100000;
    simReset();
    simWorld().recordCalls = false;
    playerPed = simWorld().player;
    const pid_t reader = fork();
    if (reader == 0) _exit(tailFile(records));
    for (std::uint32_t n = 0; n < records; ++n) {
        worldPlayer(simWorld()) = positionAt(n);
        ASSERT_TRUE(appendCoordinate());
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a line without CR LF, 3: a malformed line, 4: lines missing, 5: the file's end inside a line";
}

}  // namespace
