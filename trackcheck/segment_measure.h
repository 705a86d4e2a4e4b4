// One segment of the walk measured on its route: the records, their centre line or the
// thinned track's points, then the alignment and, asked for, the fair track.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "trackcheck/centre_line.h"
#include "trackcheck/segment_geometry.h"
#include "trackcheck/track.h"

// A record kept to measure the fair track against: from the segment's first, in floats.
struct KeptRecord {
    float x, y, z;       // from that record
    std::uint32_t line;  // after its line
};

// Measures one segment on its route. Once its records have run twice the smoothing scale it
// knows whether they are a recording, measured on their centre line, or a thinned track,
// measured on its points; until then it holds them, at most pendingAtMost of them.
class SegmentMeasure {
public:
    SegmentMeasure(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment, TrackListener* listener);

    // A distinct record, `step` metres (3D) after the one before it in the segment.
    void add(const TrackPoint& p, double step);

    void finish();

private:
    bool thinned();

    void measurePending();

    void measure(const TrackPoint& p);
    // A point of the route: its run (horizontal) from the one before, then the figures of it.
    double toRoute(const TrackPoint& p);
    void toFigures(const TrackPoint& p, double run);
    class FiguresBeside;

    // The fair track on the elements, handed to the listener, and how far the records lie from it.
    void layFairTrack(Alignment alignment);

    // The fair track laid, handed on and measured against the records in one pass.
    class FairTrackPass;

    enum class State { deciding, onRecords, smoothing };
    const TrackOptions& options_;
    SegmentSummary& segment_;
    TrackListener* listener_;
    SegmentGeometry geometry_;
    State state_ = State::deciding;
    std::unique_ptr<CentreLine> centre_;
    std::vector<TrackPoint> pending_;
    std::vector<double> steps_;
    bool haveRoute_ = false;
    TrackPoint last_{}, origin_{}, firstRecord_{}, lastRecord_{};
    bool anyRecord_ = false;
    std::vector<RoutePoint> route_;
    std::vector<KeptRecord> records_;  // with a fair track only
};
