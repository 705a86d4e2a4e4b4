// The report trackcheck prints: what was read, each segment's figures, and what needs the
// player's attention.
#pragma once

#include <cstdint>
#include <string>

#include "trackcheck/rules.h"
#include "trackcheck/track.h"

// How a segment was measured, as the summary names it (the rules it follows: rules.h).
const char* describeRoute(RouteSource route);

// The events found, the lines cut and the parts walked back that were dropped, for the report.
std::string describeEvents(const TrackSummary& summary, const TrackOptions& options);

// Everything after the list of bad lines: records, gaps, segments and their figures.
std::string describeSummary(const std::string& fileName, const TrackSummary& summary, const TrackOptions& options);

// The report's last words: what needs the player's attention, where to look, and the exit status.
// joinItems: what a --join adds to it, each a line ("" for none); joined: the segments went out as one track.
// 0 when every line is a record, 1 when any is not, there are none, or a fair track cannot
// follow its records (it lies farther from them than a survey's error).
int exitStatus(const TrackSummary& summary);

std::string describeAttention(const TrackSummary& summary, const TrackOptions& options, std::uint64_t firstBadLine,
                              const std::string& joinItems = "", bool joined = false);

// Bad lines are listed up to this many; the rest are counted.
constexpr std::uint64_t badLinesListed = 50;
