// One run of trackcheck, from arguments already resolved to its exit status: the walk
// through the recording, its listeners, the point filters and the writers, and the outputs
// written whole or not at all. The outputs it can write are the rows of one table.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trackcheck/exports.h"
#include "trackcheck/join.h"
#include "trackcheck/track.h"

constexpr int allRecords = 0, someBadLines = 1, failed = 2;

enum class OutputKind {
    points,   // the track's points, through the filters, to the row's writer
    summary,  // the JSON summary
    drawing,  // the SVG
    report,   // the report as printed, written last
};

struct OutputRow {
    const char* option;   // "--csv"
    const char* help;     // for --help, its value first ("OUT.csv: ...")
    const char* shownAs;  // "CSV", for "CSV written to ..."; null for the clean track's line
    OutputKind kind;
    std::unique_ptr<PointWriter> (*writer)(std::FILE* out);  // points only
    const char* droppedSuffix;                               // what a dropped file gets of it, beside it: ".svg"; null for none
};

const std::vector<OutputRow>& outputRows();

struct TrackRequest {
    std::string input;
    std::vector<std::string> outputs;  // one a row of outputRows(); "" where not asked for
    bool split = false;                // the clean track as one file a segment
    std::vector<std::unique_ptr<PointFilter>> filters;
    bool fairTrack = false;    // the points written are the fair track's (options.fit)
    std::string filtersShown;  // " (spacing 1)", for the clean track's line
    TrackOptions options;
    std::string closingNote;          // printed last: where a dropped file's outputs went
    std::optional<JoinPlan> join;     // --join: every segment made one track
    std::vector<std::string> joined;  // with --join, the recordings read after input, in order
};

// Reads the recording, writes every output asked for, prints the report; the exit status,
// with the reason on standard error when it is 2.
int runTrackcheck(TrackRequest& request);
