// The gap rule's judgement of each step: by one length where nearly all the steps around share
// one (a --spacing or --fit track), else as a recording's, by the step on each side.
#include "trackcheck/gap_judge.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "trackcheck/even_spacing.h"

namespace {

constexpr std::size_t stepsAround = GapJudge::stepsAround;
constexpr std::size_t windowSteps = 2 * stepsAround + 1;
constexpr int recheckEvery = 8;  // steps between looks for one length where the steps had none

}  // namespace

// Each step is judged by the steps around it, stepsAround on each side at most: where nearly
// all have one length, by that length; elsewhere as a recording's, by the step on each side.
bool GapJudge::isGap(const Distinct& d, std::uint64_t stepsInSegment, bool finishing) {
    stepsInSegment_ = stepsInSegment, finishing_ = finishing;
    const double step = d.step;
    if (!rule_.automatic) return step > rule_.metres;
    GapReading& reading = reading_;
    const double before = before_.empty() ? -1 : before_.back();
    const double after = queue_.size() > 1 ? queue_[1].step : -1;
    const double tolerance = stepTolerance(d.point.x, d.point.y, d.point.z);
    if (firstStep_ < 0) firstStep_ = step;
    // The common case at once: a step as long as the one on each side is no break by either rule.
    if (!afterLast_ && before >= 0 && after >= 0 && std::fabs(step - before) <= tolerance &&
        std::fabs(step - after) <= tolerance) {
        ++(lastOnOneLength_ ? reading.oneLengthSteps : reading.otherSteps);
        if (step > GapRule::longestTick && !lastOnOneLength_) ++reading.longSteps;
        return false;
    }
    const double length = oneLength(tolerance);
    lastOnOneLength_ = length > 0;
    bool gap = false;
    if (length > 0) gap = isGapOnOneLength(step, before, after, length, tolerance);
    else afterLast_ = false, gap = isGapInOtherSteps(step, before, after);
    // Uneven long steps read as track in a file that neither starts nor ends on a tick were not
    // written by --simplify, which keeps each segment's recorded end steps: a sparse track whose
    // breaks no rule can tell from its steps.
    if (finishing_ && queue_.size() == 1 && reading.longSteps > 0 &&
        (firstStep_ > GapRule::longestTick || step > GapRule::longestTick))
        reading.untold += reading.longSteps;
    return gap;
}

// The length nearly all the steps around the judged one share, or 0. Where the steps had
// none, it is looked for again only every few steps, so that a recording costs little.
double GapJudge::oneLength(double tolerance) {
    std::array<double, windowSteps> steps;
    std::size_t n = 0;
    before_.forEach([&](double before) { steps[n++] = before; });
    for (std::size_t i = 0; i < queue_.size() && i <= stepsAround; ++i) steps[n++] = queue_[i].step;
    auto sharedBy = [&](double length) {
        if (!(length >= GapRule::shortestSpacing)) return false;
        std::size_t same = 0, remainders = 0;
        bool ticks = false;
        auto whole = [&](std::size_t i) { return std::fabs(steps[i] - length) <= tolerance; };
        for (std::size_t i = 0; i < n; ++i) {
            const double off = std::fabs(steps[i] - length);
            // A shorter step between a whole one and a break is a segment's last, which the length
            // explains, however near the length: a track of short segments has many, and no tick of --simplify's.
            const bool remainder = i > 0 && steps[i] < length - tolerance && whole(i - 1) &&
                                   (i + 1 == n || std::fabs(steps[i + 1] - length) > 3 * tolerance);
            if (off <= tolerance) ++same;
            else if (remainder) ++remainders;
            else if (off <= 3 * tolerance) return false;  // a recording's steps vary; a spacing's do not
            else ticks = ticks || steps[i] < GapRule::longestTick;
        }
        // Long steps with a tick's among them are what --simplify keeps: nearly all must share the length.
        const double share = length >= GapRule::longestTick && !ticks ? GapRule::longOneLengthShare : GapRule::oneLengthShare;
        return same >= 2 && static_cast<double>(same) >= share * static_cast<double>(n - remainders);
    };
    if (length_ > 0 && sharedBy(length_)) return length_;
    if (length_ > 0) recheckIn_ = 0;  // the steps had one length just now: look again at once
    length_ = 0;
    if (recheckIn_ > 0) {
        --recheckIn_;
        return 0;
    }
    recheckIn_ = recheckEvery - 1;
    // Most steps of one length put the median among them; long ones may be fewer, and are few.
    std::array<double, windowSteps> sorted = steps;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
    auto refined = [&](double near) {  // the middle of the steps close to it
        std::size_t from = 0, to = 0;
        while (from < n && sorted[from] < near - 2 * tolerance) ++from;
        to = from;
        while (to < n && sorted[to] <= near + 2 * tolerance) ++to;
        return to > from ? sorted[(from + to) / 2] : near;
    };
    const double median = refined(sorted[n / 2]);
    if (sharedBy(median)) return length_ = median;
    for (std::size_t i = n; i-- > 0 && sorted[i] >= GapRule::longestTick;)
        if (i > 0 && sorted[i] - sorted[i - 1] <= tolerance && sharedBy(refined(sorted[i]))) return length_ = refined(sorted[i]);
    return 0;
}

// Steps of one length, as --spacing and --fit write: each is that length but a segment's
// last, which is shorter and followed by the break.
bool GapJudge::isGapOnOneLength(double step, double before, double after, double length, double tolerance) {
    GapReading& reading = reading_;
    ++reading.oneLengthSteps;
    if (reading.oneLength == 0) reading.oneLength = length;
    if (afterLast_) {
        afterLast_ = false;
        return true;
    }
    if (step > length + tolerance) {
        // Longer, after a whole step: a break if a recording's would be one (a steady ride's are).
        if (step > GapRule::minimum && step > GapRule::ratio * length) return true;
        if (step > GapRule::minimum) ++reading.untold;  // under the floor, no rule's break
        return false;
    }
    if (step >= length - tolerance) return false;
    // Shorter, with the length after it: a short step within a track, or a break after a
    // segment that ended on a whole step. No rule can tell; it is read as track. So too with
    // nearly the length after it (uneven chords of --simplify), unless whole steps came before.
    const double off = after >= 0 ? std::fabs(after - length) : INFINITY;
    const bool wholeBefore = before >= 0 && std::fabs(before - length) <= tolerance;
    // Nor can it tell a segment's last step from a file's last point alone after a break.
    const bool fileEndsAfter = finishing_ && queue_.size() == 2;
    if (off <= tolerance || (off <= length / 100 && !wholeBefore) || fileEndsAfter) {
        ++reading.untold;
        return false;
    }
    afterLast_ = true;
    return false;
}

// A recording's steps follow its speed, a tick at a time: a break is far longer than the step
// on each side. An uneven thinned track keeps each segment's first and last step as recorded,
// so among its long steps a break comes two steps or more into a segment; one sooner is track.
bool GapJudge::isGapInOtherSteps(double step, double before, double after) {
    GapReading& reading = reading_;
    ++reading.otherSteps;
    // A recording's neighbours are ticks; long ones around are a thinned track's uneven chords. Beside
    // a break, --simplify keeps the recorded ticks, so a step between two ticks is judged as a recording's.
    const bool thinned = longStepsAround();
    const bool betweenTicks = before < GapRule::longestTick && after < GapRule::longestTick;
    auto times = [&](double ratio) {
        return step > GapRule::minimum && (before < 0 || step > ratio * before) && (after < 0 || step > ratio * after);
    };
    const bool longest = times(thinned && !betweenTicks ? GapRule::unevenRatio : GapRule::ratio);
    if (longest && (stepsInSegment_ >= 2 || !thinned)) {
        if (unevenAround()) ++reading.untold;  // a long step beside short ones may be one too
        return true;
    }
    if (longest || (betweenTicks && times(GapRule::stutterRatio))) ++reading.untold;
    if (step > GapRule::longestTick) ++reading.longSteps;
    return false;
}

// Whether other steps around are longer than any tick: a thinned track's, not a recording's.
bool GapJudge::longStepsAround() {
    bool found = false;
    before_.forEach([&](double before) { found = found || before > GapRule::longestTick; });
    for (std::size_t i = 1; i < queue_.size() && i <= stepsAround; ++i) found = found || queue_[i].step > GapRule::longestTick;
    return found;
}

// Whether other steps around are longer than any tick without being far longer than the steps
// beside them: the long steps of a thinned track, which a break cannot surely be told from.
bool GapJudge::unevenAround() {
    std::array<double, windowSteps + 2> steps;
    std::size_t n = 0, judged = 0;
    steps[n++] = -1;
    before_.forEach([&](double before) { steps[n++] = before; });
    judged = n;
    for (std::size_t i = 0; i < queue_.size() && i <= stepsAround; ++i) steps[n++] = queue_[i].step;
    steps[n++] = -1;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (i != judged && steps[i] > GapRule::longestTick &&
            !(steps[i] > GapRule::unevenRatio * steps[i - 1] && steps[i] > GapRule::unevenRatio * steps[i + 1]))
            return true;
    return false;
}
