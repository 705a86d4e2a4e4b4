// The cleaned track out: the recorder's own format, CSV, GeoJSON and OBJ, each from the
// same points: records without bad lines or repeats, optionally resampled at an even
// spacing or simplified within a tolerance, never joined across a gap.
#pragma once

#include <cstdio>
#include <memory>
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

enum class Thinning { none, spacing, simplify };

// Turns the walk's segments into output points and hands them to every writer.
class TrackExporter : public TrackListener {
public:
    TrackExporter(Thinning thinning, double amount) : thinning_(thinning), amount_(amount) {}
    void add(PointWriter* writer) { writers_.push_back(writer); }
    void segmentStart(std::size_t segment) override;
    void point(const TrackPoint& point) override;
    void segmentEnd(const SegmentSummary& segment) override;
    std::uint64_t pointsWritten() const { return written_; }

private:
    void emit(double x, double y, double z, std::uint64_t line);
    void simplifyAndEmit();

    Thinning thinning_;
    double amount_;
    std::vector<PointWriter*> writers_;
    std::uint64_t written_ = 0;
    // The segment's output so far.
    bool any_ = false;
    OutPoint last_{};
    // Resampling: the position reached on the track so far.
    TrackPoint at_{};
    bool haveAt_ = false;
    TrackPoint lastRecord_{};
    // Simplifying: the segment's records, 16 bytes each (line numbers stop at 2^32 - 1).
    struct Compact {
        float x, y, z;
        std::uint32_t line;
    };
    std::vector<Compact> kept_;
};

// The names --split gives each segment's file: OUT-1.dat, OUT-2.dat and so on.
std::string splitName(const std::string& out, std::size_t segment);
