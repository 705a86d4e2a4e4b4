// A recording dropped on trackcheck, or several at once: each gets its drawing and report
// beside it (or in Documents), with the flags at their defaults, and the console waits.
#pragma once

#include <string>
#include <vector>

// True when every argument names a file that is there and none reads as an option: a drop.
bool isDrop(const std::vector<std::string>& arguments);

// Runs each dropped file in turn, as if dropped alone; the worst exit status, with the
// reason on standard error for any that could not be run.
int runDropped(const std::vector<std::string>& files);

// Nothing dropped and no arguments: the usage, and how to start; exit status 2.
int runWithNothing();
