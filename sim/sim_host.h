// The simulated host for the Linux build: it runs the registered script on a
// coroutine of its own, one game tick at a time, against a World.
#pragma once

#include "host/host.h"
#include "sim/world.h"

World& simWorld();

// A fresh world, no script registered, every key up.
void simReset();

// Runs `count` game ticks: each resumes the script until its next scriptWait.
void simTick(int count = 1);

bool simScriptRegistered();

// Any non-null value serves as the module handle that the loader would pass to DllMain.
HINSTANCE__* simModuleHandle();
