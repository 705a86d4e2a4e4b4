// The listeners every walk of a run has: the reporter, which prints the report as it goes,
// and the fan-out that tells each listener of each event, numbering joined files' segments on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "trackcheck/report.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"

// Prints the report as it goes (to standard error where an output goes to standard output)
// and keeps a copy for the report file; bad lines past the first few are only counted.
class Reporter : public TrackListener {
public:
    Reporter(std::string fileName, std::FILE* console) : fileName_(std::move(fileName)), console_(console) {}
    void reading(std::string fileName) { fileName_ = std::move(fileName); }
    void badLine(std::uint64_t line, const std::string& problem) override {
        if (badLines_ == 0) firstBadLine_ = line;
        if (++badLines_ > badLinesListed) return;
        say(formatted("%s:%llu: %s\n", fileName_.c_str(), static_cast<unsigned long long>(line), problem.c_str()));
    }
    void say(const std::string& text) {
        writeText(console_, text);
        text_ += text;
    }
    void finishBadLines() {
        if (badLines_ > badLinesListed) say("... and " + counted(badLines_ - badLinesListed, "more bad line") + "\n");
        badLines_ = 0;  // the next file's are its own
    }
    const std::string& text() const { return text_; }
    std::FILE* console() const { return console_; }
    std::uint64_t firstBadLine() const { return firstBadLine_; }

private:
    std::string fileName_, text_;
    std::FILE* console_;
    std::uint64_t badLines_ = 0, firstBadLine_ = 0;
};

// Every listener, told of each event in turn; with several files joined, the segments of
// each are numbered on from the files before it.
class Listeners : public TrackListener {
public:
    void add(TrackListener* listener) { all_.push_back(listener); }
    std::size_t segmentsBefore = 0;
    void badLine(std::uint64_t line, const std::string& problem) override {
        for (TrackListener* l : all_) l->badLine(line, problem);
    }
    void segmentStart(std::size_t segment) override {
        for (TrackListener* l : all_) l->segmentStart(segment + segmentsBefore);
    }
    void point(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->point(point);
    }
    void routePoint(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->routePoint(point);
    }
    void fairPoint(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->fairPoint(point);
    }
    void segmentEnd(const SegmentSummary& segment) override {
        SegmentSummary numbered = segment;
        numbered.index += segmentsBefore;
        for (TrackListener* l : all_) l->segmentEnd(numbered);
    }
    void gap(const Gap& gap) override {
        for (TrackListener* l : all_) l->gap(gap);
    }
    void event(const TrackEvent& event) override {
        TrackEvent numbered = event;
        if (numbered.segment > 0) numbered.segment += segmentsBefore;
        for (TrackListener* l : all_) l->event(numbered);
    }
    void cutRecord(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->cutRecord(point);
    }

private:
    std::vector<TrackListener*> all_;
};
