// The shared scenarios' host on Linux: the recorder linked in, the simulated host.
#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/test_host.h"

World& hostWorld() {
    return simWorld();
}

void hostReset() {
    simReset();
}

bool hostStart() {
    DllMain(simModuleHandle(), 1, nullptr);
    simTick();
    return true;
}

void hostTick(int count) {
    simTick(count);
}

void hostStop() {
    DllMain(simModuleHandle(), 0, nullptr);
}
