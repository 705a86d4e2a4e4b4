// Reading a recording on a thread of its own: the reading, the splitting into lines and the
// parsing of the recorder's exact lines happen there, and the lines reach the caller in order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "trackcheck/lines.h"

// Reads file to its end, or byteLimit bytes, and gives sink every line in file order, on the
// calling thread; bytesRead says how many bytes were read. False on a read error (errno holds
// the reason), after the lines read before it. What sink throws stops the reading and is
// thrown on from here, as is a failure of the reading thread.
bool readLines(std::FILE* file, std::uint64_t byteLimit, LineSink& sink, std::uint64_t& bytesRead);
