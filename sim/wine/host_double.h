// Controls of the ScriptHookV test double, exported beside the six host
// operations so that a game stand-in can drive it.
#pragma once

#include "sim/world.h"

extern "C" {
// The double's game world: the stand-in sets it up and reads its call log.
World* hostDoubleWorld();
// One game tick: switches to the registered script's fiber until it waits again.
void hostDoubleTick();
// How many scripts are registered now (0 or 1), and with which module handle.
int hostDoubleRegisteredCount();
void* hostDoubleRegisteredModule();
}
