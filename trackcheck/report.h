// The report trackcheck prints, and the same summary as JSON.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "trackcheck/text.h"
#include "trackcheck/track.h"

// Which gap rule was used, as the summary names it.
std::string describeGapRule(const GapRule& rule, const GapReading& reading);

// Where the figures are measured, as the summary names it; and for one segment.
std::string describeSmoothRule(const SmoothRule& rule, bool thinnedSeen);
const char* describeRoute(RouteSource route);

// The events found, the lines cut and the parts walked back that were dropped, for the report.
std::string describeEvents(const TrackSummary& summary, const TrackOptions& options);

// Everything after the list of bad lines: records, gaps, segments and their figures.
std::string describeSummary(const std::string& fileName, const TrackSummary& summary, const TrackOptions& options);

// The report's last words: what needs the player's attention, where to look, and the exit status.
// joinItems: what a --join adds to it, each a line ("" for none); joined: the segments went out as one track.
std::string describeAttention(const TrackSummary& summary, const TrackOptions& options, std::uint64_t firstBadLine,
                              const std::string& joinItems = "", bool joined = false);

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
    // A member more, its value already JSON text, written by finish after the rest.
    void addMember(const std::string& name, const std::string& json) { members_ += ",\"" + name + "\":" + json; }
    // False with error() set when a scratch file failed.
    bool finish(const TrackSummary& summary, const TrackOptions& options);
    const std::string& error() const { return error_; }

private:
    struct Spill;
    std::FILE* out_;
    std::unique_ptr<Spill> gaps_, segments_, events_;
    bool firstBadLine_ = true;
    std::string error_, members_;
};
