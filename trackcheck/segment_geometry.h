// Grade and curve radius along one segment of the walk, measured in windows that slide
// over points resampled along its route.
#pragma once

#include <cstdint>
#include <vector>

#include "trackcheck/track.h"

struct Sample {
    double s, x, y, z;  // s: horizontal distance along the segment
    std::uint64_t line;
};

// Grade and curve radius along one segment, from points resampled every few centimetres
// of horizontal distance, so that the windows hold a bounded number of samples.
class SegmentGeometry {
public:
    SegmentGeometry(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment);

    // p, `run` metres (horizontally) after the point before it in the segment.
    void add(const TrackPoint& p, double run);

    void finish();

private:
    Sample& at(std::uint64_t index) { return samples_[head_ + static_cast<std::size_t>(index - first_)]; }
    std::uint64_t end() const { return first_ + (samples_.size() - head_); }
    void dropFirst();

    void push(const Sample& sample);

    // The point at horizontal distance q, from the cursor's sample on (cursors only move forward).
    Sample locate(std::uint64_t& cursor, double q);

    void evaluateReady();

    void closeRun();

    void evaluate(bool grade, bool curve);

    void measureGrade(const Sample& c);

    void measureCurve(const Sample& b);

    // A stretch stays open past a dip back within the threshold, and two runs beyond it less
    // than a window apart (the window its figure is measured over) are one: a curve at its
    // limit is one stretch, not a flicker of many.
    struct OpenStretch {
        OpenStretch(double joinWithin, std::vector<Stretch>& kept, std::uint64_t& count)
            : joinWithin(joinWithin), kept(kept), count(count) {}
        double joinWithin;  // metres
        std::vector<Stretch>& kept;
        std::uint64_t& count;
        bool open = false, beyond = false;
        Stretch stretch{};
        double worst = 0;
    };

    static Place place(const Sample& sample) { return {sample.s, sample.x, sample.y, sample.z}; }

    // first and last: the samples the value was measured between.
    void extendStretch(OpenStretch& open, const Sample& first, const Sample& last, double value, bool worse);

    void endStretch(OpenStretch& open);

    // Back within the threshold at s: the stretch ends once s is past joining another.
    void lapseStretch(OpenStretch& open, double s);

    const TrackOptions& options_;
    TrackSummary& summary_;
    SegmentSummary& segment_;
    const double step_, reach_;
    // The samples still needed, from samples_[head_] on: a vector let go of from its front
    // a block at a time is cheaper to index than a deque, on every sample of every window.
    std::vector<Sample> samples_;
    std::size_t head_ = 0;
    std::uint64_t first_ = 0;  // index of samples_[head_] since the segment began
    std::uint64_t centre_ = 0, behind_ = 0, ahead_ = 0, far_ = 0;
    bool started_ = false;
    double nextS_ = 0, lastS_ = 0;
    TrackPoint last_{};
    OpenStretch steep_{options_.gradeWindow, summary_.steepStretches, summary_.steepStretchCount};
    OpenStretch tight_{options_.curveWindow, summary_.tightStretches, summary_.tightStretchCount};
};
