// Counts calls of the global operator new, which this file replaces for the whole program.
#pragma once

#include <cstddef>

std::size_t allocationsSoFar();
