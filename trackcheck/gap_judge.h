// The automatic gap rule of the walk: whether the step into a record is a break, judged by the
// steps around it, and the tally of how the steps were read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trackcheck/events.h"
#include "trackcheck/ring.h"
#include "trackcheck/track.h"

using StepQueue = Ring<Distinct, 32>;  // distinct records whose step is not yet judged
using StepsBefore = Ring<double, 16>;  // the judged steps just before them

class GapJudge {
public:
    static constexpr std::size_t stepsAround = GapRule::stepsAround;  // judged on each side at most

    // queue and before: the walk's, the judged record at the front of the queue.
    GapJudge(const GapRule& rule, GapReading& reading, StepQueue& queue, StepsBefore& before)
        : rule_(rule), reading_(reading), queue_(queue), before_(before) {}

    // Whether the step into d, the front of the queue, is a break. stepsInSegment: the steps
    // of its segment so far; finishing: the file has ended, so the queue holds its last records.
    bool isGap(const Distinct& d, std::uint64_t stepsInSegment, bool finishing);

private:
    double oneLength(double tolerance);
    bool isGapOnOneLength(double step, double before, double after, double length, double tolerance);
    bool isGapInOtherSteps(double step, double before, double after);
    bool longStepsAround();
    bool unevenAround();

    const GapRule& rule_;
    GapReading& reading_;
    StepQueue& queue_;
    StepsBefore& before_;
    std::uint64_t stepsInSegment_ = 0;
    bool finishing_ = false;
    bool afterLast_ = false;        // the step before was a segment's last, shorter one: a break follows
    bool lastOnOneLength_ = false;  // the last step judged in full was judged by one length
    double firstStep_ = -1;         // the file's first step, to tell --simplify's files (a tick) from sparse ones
    double length_ = 0;             // the one length of the steps around, while they have one
    int recheckIn_ = 0;
};
