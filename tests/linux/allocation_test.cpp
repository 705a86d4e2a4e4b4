// The per-tick path runs inside the game's frame: it must not touch the heap.
#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/test_folder.h"

namespace {

using PassAllocations = InFreshFolder;

TEST_F(PassAllocations, IdleAndRecordingPassesAllocateNothing) {
    struct PassCase {
        bool keyDown;
        const char* what;
    };
    const PassCase cases[] = {
        // key     pass
        {false,   "idle pass"},
        {true,    "recording pass"},
    };
    for (const PassCase& c : cases) {
        simReset();
        simWorld().recordCalls = false;
        playerPed = simWorld().player;
        recordKey = 74;
        worldSetKeyDown(simWorld(), recordKey, c.keyDown);
        recordPass();  // warms the simulated host's own buffers
        const std::size_t before = allocationsSoFar();
        for (int i = 0; i < 100; ++i) recordPass();
        EXPECT_EQ(allocationsSoFar() - before, 0u) << c.what;
    }
    EXPECT_EQ(readFile("trainsXYZ.dat").size(), 101u * std::string("0.000000 0.000000 -1.000000 0\r\n").size());
}

}  // namespace
