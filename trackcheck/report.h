// The report trackcheck prints, and the same summary as JSON.
#pragma once

#include <cstdio>
#include <string>

#include "trackcheck/text.h"
#include "trackcheck/track.h"

// Which gap rule was used, as the summary names it.
std::string describeGapRule(const GapRule& rule, bool thinnedTrack);

// Where the figures are measured, as the summary names it; and for one segment.
std::string describeSmoothRule(const SmoothRule& rule);
const char* describeRoute(RouteSource route);

// Everything after the list of bad lines: records, gaps, segments and their figures.
std::string describeSummary(const std::string& fileName, const TrackSummary& summary, const TrackOptions& options);

// Bad lines are listed up to this many; the rest are counted.
constexpr std::uint64_t badLinesListed = 50;

// Writes the summary as JSON while the walk goes on: bad lines as they are found, the rest
// at the end. Failures show in the stream's error state.
class JsonSummaryWriter : public TrackListener {
public:
    JsonSummaryWriter(std::FILE* out, const std::string& fileName);
    void badLine(std::uint64_t line, const std::string& problem) override;
    void finish(const TrackSummary& summary, const TrackOptions& options);

private:
    std::FILE* out_;
    bool firstBadLine_ = true;
};
