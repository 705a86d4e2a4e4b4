// The host that the shared scenarios play against, with one verb set for both: the
// simulated host on Linux (test_host_linux.cpp), the real Quillmoor.asi in the host
// double under Wine (test_host_wine.cpp).
#pragma once

#include "sim/world.h"

World& hostWorld();

// A fresh world: one living player character (handle 1), every key up, logs empty, and
// no module loaded.
void hostReset();

// The module loaded as the game loads it, then its first tick: settings read, character
// taken, a first pass. False when the module did not load.
bool hostStart();

void hostTick(int count = 1);

// The module unloaded: its script unregistered.
void hostStop();
