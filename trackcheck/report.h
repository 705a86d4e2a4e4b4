// The report trackcheck prints, and the same summary as JSON.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "trackcheck/text.h"
#include "trackcheck/track.h"

// Which gap rule was used, as the summary names it.
std::string describeGapRule(const GapRule& rule, bool thinnedTrack);

// Where the figures are measured, as the summary names it; and for one segment.
std::string describeSmoothRule(const SmoothRule& rule);
const char* describeRoute(RouteSource route);

// The events found, the lines cut and the parts walked back that were dropped, for the report.
std::string describeEvents(const TrackSummary& summary, const TrackOptions& options);

// Everything after the list of bad lines: records, gaps, segments and their figures.
std::string describeSummary(const std::string& fileName, const TrackSummary& summary, const TrackOptions& options);

// Bad lines are listed up to this many; the rest are counted.
constexpr std::uint64_t badLinesListed = 50;

// Writes the summary as JSON while the walk goes on: bad lines as they are found, the rest
// at the end. Failures show in the stream's error state.
// The JSON summary, in bounded memory: bad lines written as they come, gaps and segments
// into scratch files as each ends, copied in by finish.
class JsonSummaryWriter : public TrackListener {
public:
    JsonSummaryWriter(std::FILE* out, const std::string& fileName);
    ~JsonSummaryWriter() override;
    void badLine(std::uint64_t line, const std::string& problem) override;
    void gap(const Gap& gap) override;
    void segmentEnd(const SegmentSummary& segment) override;
    void event(const TrackEvent& event) override;
    // False with error() set when a scratch file failed.
    bool finish(const TrackSummary& summary, const TrackOptions& options);
    const std::string& error() const { return error_; }

private:
    struct Spill;
    std::FILE* out_;
    std::unique_ptr<Spill> gaps_, segments_, events_;
    bool firstBadLine_ = true;
    std::string error_;
};
