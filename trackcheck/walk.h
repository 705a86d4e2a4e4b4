// The walk through a recording: each line checked, the records split into segments at the
// breaks, each segment measured, and all of it handed to a listener as it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "trackcheck/track.h"

// Reads the recording from file once, at most byteLimit bytes, in bounded memory.
// False on a read error (errno holds the reason).
bool walkTrack(std::FILE* file, std::uint64_t byteLimit, const TrackOptions& options, TrackSummary& summary,
               TrackListener* listener);

// The same over text in memory, for tests and the fuzzer.
TrackSummary walkText(std::string_view text, const TrackOptions& options, TrackListener* listener = nullptr);
