// Several files' summaries made one, their segments numbered on across the files.
#include <algorithm>

#include "trackcheck/join.h"

// Renumbers one file's segments and folds its summary into the running total of all files. With 3
// segments before it, numberOn makes the file's segment 2 into 5; addSummary then sums counts and
// lengths, widens the bounds and appends the lists. A file is to be shifted once, and before it is
// added, since addSummary copies the segment numbers as they stand.
void numberOn(TrackSummary& file, std::uint64_t segmentsBefore) {
    for (SegmentSummary& segment : file.segments) segment.index += segmentsBefore;
    for (Stretch& stretch : file.steepStretches) stretch.segment += segmentsBefore;
    for (Stretch& stretch : file.tightStretches) stretch.segment += segmentsBefore;
    // An event with segment 0 keeps its 0, so that the shift does not tie it to a numbered
    // segment.
    for (TrackEvent& event : file.events)
        if (event.segment > 0) event.segment += segmentsBefore;
}

void addSummary(TrackSummary& all, const TrackSummary& file) {
    // While the total has no records its bounds mean nothing, so they are copied, not compared.
    // This has to come before the records are summed below.
    if (all.records == 0) {
        all.minX = file.minX, all.maxX = file.maxX, all.minY = file.minY, all.maxY = file.maxY;
        all.minZ = file.minZ, all.maxZ = file.maxZ;
    } else if (file.records > 0) {
        all.minX = std::min(all.minX, file.minX), all.maxX = std::max(all.maxX, file.maxX);
        all.minY = std::min(all.minY, file.minY), all.maxY = std::max(all.maxY, file.maxY);
        all.minZ = std::min(all.minZ, file.minZ), all.maxZ = std::max(all.maxZ, file.maxZ);
    }
    all.lines += file.lines, all.records += file.records, all.badLines += file.badLines;
    all.duplicates += file.duplicates, all.segmentCount += file.segmentCount, all.gapCount += file.gapCount;
    GapReading& steps = all.gapReading;
    const GapReading& fileSteps = file.gapReading;
    // The first file with such steps sets the length; the test must precede the sum on the next
    // line.
    if (steps.oneLengthSteps == 0) steps.oneLength = fileSteps.oneLength;
    steps.oneLengthSteps += fileSteps.oneLengthSteps, steps.otherSteps += fileSteps.otherSteps;
    steps.longSteps += fileSteps.longSteps, steps.untold += fileSteps.untold;
    all.totalLength += file.totalLength, all.totalRecordedLength += file.totalRecordedLength;
    all.totalHorizontalLength += file.totalHorizontalLength;
    all.bytesRead += file.bytesRead;
    // The cap holds for the merged list, so earlier files fill it first. The counts are summed
    // apart from the lists and may exceed what is kept.
    auto append = [](auto& to, const auto& from, std::size_t atMost) {
        for (const auto& item : from)
            if (to.size() < atMost) to.push_back(item);
    };
    append(all.segments, file.segments, segmentsKept);
    append(all.gaps, file.gaps, gapsKept);
    append(all.steepStretches, file.steepStretches, stretchesKept);
    append(all.tightStretches, file.tightStretches, stretchesKept);
    append(all.events, file.events, eventsKept);
    all.eventCount += file.eventCount, all.cutLines += file.cutLines;
    all.droppedRecords += file.droppedRecords, all.droppedParts += file.droppedParts;
    all.steepStretchCount += file.steepStretchCount, all.tightStretchCount += file.tightStretchCount;
    for (const Gap& jump : file.largestJumps) all.largestJumps.push_back(jump);
    // Stable, so of equal jumps the earlier file's stays ahead when the list is cut to five.
    std::stable_sort(all.largestJumps.begin(), all.largestJumps.end(), [](const Gap& a, const Gap& b) { return a.distance > b.distance; });
    if (all.largestJumps.size() > 5) all.largestJumps.resize(5);
}
