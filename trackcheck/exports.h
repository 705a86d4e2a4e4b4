// The cleaned track out: the recorder's own format, CSV, GeoJSON and OBJ, each from the
// same points: records without bad lines or repeats, through filters that thin them (an
// even spacing, a tolerance), never joined across a gap.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "trackcheck/track.h"

struct OutPoint {
    double x, y, z;
    std::uint64_t line;  // the source record's; an interpolated point takes the record before it
    double distance;     // 3D, along the output points of its segment
};

struct OutSegment {
    std::size_t index;
    std::uint64_t firstLine, lastLine;
    double length;  // along the output points
};

struct PointWriter {
    virtual ~PointWriter() = default;
    virtual void begin(std::size_t /*segment*/) {}
    virtual void point(const OutPoint& point) = 0;
    virtual void end(const OutSegment& /*segment*/) {}
    virtual void close() {}
};

std::unique_ptr<PointWriter> datWriter(std::FILE* out);
std::unique_ptr<PointWriter> csvWriter(std::FILE* out);
std::unique_ptr<PointWriter> geojsonWriter(std::FILE* out);
std::unique_ptr<PointWriter> objWriter(std::FILE* out);

// Takes a segment's points and hands others on: a way of thinning or fitting the track.
// Each filter sees begin, the points and end of one segment at a time; at end it hands
// on whatever it still holds before passing end on.
class PointFilter : public PointWriter {
public:
    void to(PointWriter* next) { next_ = next; }

protected:
    PointWriter* next_ = nullptr;
};

// Points that far apart in a straight line (3D), keeping each segment's first and last.
std::unique_ptr<PointFilter> spacingFilter(double metres);
// Douglas-Peucker in 3D within the tolerance, keeping each segment's first and last.
std::unique_ptr<PointFilter> simplifyFilter(double tolerance);

// Turns the walk's segments into output points, through the filters in order, to every writer.
class TrackExporter : public TrackListener {
public:
    explicit TrackExporter(std::vector<std::unique_ptr<PointFilter>> filters = {},
                           std::uint64_t pointsAtMost = pointsWrittenAtMost);
    ~TrackExporter() override;
    void add(PointWriter* writer);
    void segmentStart(std::size_t segment) override;
    void point(const TrackPoint& point) override;
    void fairPoint(const TrackPoint& point) override;
    void segmentEnd(const SegmentSummary& segment) override;
    std::uint64_t pointsWritten() const;
    // The points to write are the fair track's, not the records'.
    void writeFairTrack() { fairTrack_ = true; }

private:
    struct Output;
    std::vector<std::unique_ptr<PointFilter>> filters_;
    std::unique_ptr<Output> output_;
    PointWriter* first_;
    bool fairTrack_ = false;
};

// The names --split gives each segment's file: OUT-1.dat, OUT-2.dat and so on.
std::string splitName(const std::string& out, std::size_t segment);
