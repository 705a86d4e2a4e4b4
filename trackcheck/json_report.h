// The summary as JSON, for programs: the same figures as the report.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "trackcheck/track.h"

// The JSON summary, written while the walk goes on and in bounded memory: bad lines straight
// to the output as they come, gaps, segments and events into scratch files as each ends,
// copied in by finish. A failed write to the output shows in its stream's error state; a
// failed scratch file in finish's result.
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
