// Output points from the walk's segments, and the four formats they are written in.
#include "trackcheck/exports.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "recorder/coordinate_format.h"
#include "trackcheck/distance.h"
#include "trackcheck/douglas_peucker.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/system.h"

namespace {

// A coordinate as the recorder writes a float.
void putCoordinate(std::FILE* out, double value) {
    // The text goes out by the length formatCoordinate returns, so it needs no terminator.
    // Narrowing to float happens only here, after distances have been worked out in double.
    char text[maxCoordinateLength];
    std::fwrite(text, 1, formatCoordinate(static_cast<float>(value), text), out);
}

// x, y and z, with the format's separator between them.
void putPosition(std::FILE* out, const OutPoint& p, char separator) {
    putCoordinate(out, p.x);
    std::fputc(separator, out);
    putCoordinate(out, p.y);
    std::fputc(separator, out);
    putCoordinate(out, p.z);
}

// Only points are overridden, so segment breaks leave no mark of their own in the output; just the
// steps between records can show them.
class DatWriter : public PointWriter {
public:
    explicit DatWriter(std::FILE* out) : out_(out) {}
    void point(const OutPoint& p) override {
        char line[maxRecordLength];
        std::fwrite(line, 1, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line), out_);
    }

private:
    std::FILE* out_;
};

// The header goes out on construction, so even a track without points gets it. Points don't carry
// their segment's number, so begin keeps it for the rows.
class CsvWriter : public PointWriter {
public:
    explicit CsvWriter(std::FILE* out) : out_(out) { std::fputs("segment,line,x,y,z,distance\n", out_); }
    void begin(std::size_t segment) override { segment_ = segment; }
    void point(const OutPoint& p) override {
        std::fprintf(out_, "%zu,%llu,", segment_, static_cast<unsigned long long>(p.line));
        putPosition(out_, p, ',');
        std::fprintf(out_, ",%.3f\n", p.distance);
    }

private:
    std::FILE* out_;
    std::size_t segment_ = 0;
};

// One feature per segment. Its geometry type depends on how many points come, so the first point
// is held back until the second one or the end. For A, B, C: A is only stored, B opens the
// LineString and writes A and B, C adds itself, and end closes it.
class GeoJsonWriter : public PointWriter {
public:
    // The positions are game metres on a plane, not longitude and latitude: the old GeoJSON
    // "crs" member names a local engineering CRS, which GDAL (and so QGIS) reads as such.
    explicit GeoJsonWriter(std::FILE* out) : out_(out) {
        std::fputs("{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":"
                   "\"ENGCRS[\\\"game metres\\\",EDATUM[\\\"the game world\\\"],CS[Cartesian,2],"
                   "AXIS[\\\"x\\\",east,ORDER[1],LENGTHUNIT[\\\"metre\\\",1]],"
                   "AXIS[\\\"y\\\",north,ORDER[2],LENGTHUNIT[\\\"metre\\\",1]]]\"}},\"features\":[",
                   out_);
    }
    void begin(std::size_t) override { count_ = 0; }
    void point(const OutPoint& p) override {
        if (count_ == 0) {
            first_ = p;
        } else {
            if (count_ == 1) {
                // The separator goes before a feature, never after, since JSON allows no trailing
                // comma. features_ is still 0 at the first feature, which therefore gets only the
                // newline.
                std::fputs(features_++ ? ",\n" : "\n", out_);
                std::fputs("{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[", out_);
                position(first_);
            }
            std::fputc(',', out_);
            position(p);
        }
        ++count_;
    }
    void end(const OutSegment& s) override {
        // An empty segment writes nothing and leaves features_ alone, so the commas between the
        // other features stay right.
        if (count_ == 0) return;
        if (count_ == 1) {  // one record alone is a point, not a line
            std::fputs(features_++ ? ",\n" : "\n", out_);
            std::fputs("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":", out_);
            position(first_);
            std::fputc('}', out_);
        } else {
            // Closes the coordinates and the geometry; the feature itself is closed after its
            // properties below, for both kinds.
            std::fputs("]}", out_);
        }
        // JSON has no way to write NaN or infinity, so a length that isn't finite goes out as 0.
        std::fprintf(out_, ",\"properties\":{\"segment\":%zu,\"firstLine\":%llu,\"lastLine\":%llu,\"length\":%.3f}}",
                     s.index, static_cast<unsigned long long>(s.firstLine), static_cast<unsigned long long>(s.lastLine),
                     std::isfinite(s.length) ? s.length : 0.0);
    }
    // Needed once, after the last segment's end: without it the array and the collection stay open
    // and the file is not valid JSON.
    void close() override { std::fputs("\n]}\n", out_); }

private:
    void position(const OutPoint& p) {
        std::fputc('[', out_);
        putPosition(out_, p, ',');
        std::fputc(']', out_);
    }

    std::FILE* out_;
    std::uint64_t count_ = 0, features_ = 0;
    OutPoint first_{};
};

// OBJ numbers vertices from 1 through the whole file, not per object, so vertices_ is never reset.
// Segments of 3 and 2 points end with "l 1 2 3" and "l 4 5".
class ObjWriter : public PointWriter {
public:
    explicit ObjWriter(std::FILE* out) : out_(out) {
        std::fputs("# trackcheck: one polyline per segment, in game metres and the game's axes: x east, y north,\n"
                   "# z up. Programs that take y as up show it lying on its side: rotate -90 degrees about x.\n", out_);
    }
    void begin(std::size_t segment) override {
        std::fprintf(out_, "o segment_%zu\n", segment);
        first_ = vertices_ + 1;
    }
    void point(const OutPoint& p) override {
        std::fputs("v ", out_);
        putPosition(out_, p, ' ');
        std::fputc('\n', out_);
        ++vertices_;
    }
    void end(const OutSegment&) override {
        // With no points since begin, vertices_ is still first_ - 1; an element without vertices
        // would be malformed.
        if (vertices_ < first_) return;
        std::fputs(vertices_ == first_ ? "p" : "l", out_);
        for (std::uint64_t v = first_; v <= vertices_; ++v) std::fprintf(out_, " %llu", static_cast<unsigned long long>(v));
        std::fputc('\n', out_);
    }

private:
    std::FILE* out_;
    std::uint64_t vertices_ = 0, first_ = 1;
};

}  // namespace

// The writers borrow the stream and never close it. All but the first write their opening text at
// once, so the stream must be ready for output when they are made.
std::unique_ptr<PointWriter> datWriter(std::FILE* out) { return std::make_unique<DatWriter>(out); }
std::unique_ptr<PointWriter> csvWriter(std::FILE* out) { return std::make_unique<CsvWriter>(out); }
std::unique_ptr<PointWriter> geojsonWriter(std::FILE* out) { return std::make_unique<GeoJsonWriter>(out); }
std::unique_ptr<PointWriter> objWriter(std::FILE* out) { return std::make_unique<ObjWriter>(out); }

std::string splitName(const std::string& out, std::size_t segment) {
    const PathParts parts = splitPath(out);
    // Only the name is searched, so a dot in a folder isn't taken for an extension. For segment 2,
    // "run.dat" gives "run-2.dat", while "a.b/run" gives "a.b/run-2" and ".dat" gives ".dat-2".
    const std::size_t dot = parts.name.rfind('.');
    const std::string number = "-" + std::to_string(segment);
    if (dot == std::string::npos || dot == 0) return out + number;
    return parts.folder + parts.name.substr(0, dot) + number + parts.name.substr(dot);
}

namespace {

// Every step the spacing but each segment's last, shorter one: no point is added to mark
// the segment's ends, since a track read back tells its breaks by the steps' one length.
class SpacingFilter : public PointFilter {
public:
    explicit SpacingFilter(double metres) : spacing_(metres), even_(metres) {}
    void begin(std::size_t segment) override {
        // A fresh spacer for each segment, so that no distance or point carries over the break
        // from the one before.
        even_ = EvenSpacing<OutPoint>(spacing_);
        next_->begin(segment);
    }
    void point(const OutPoint& p) override {
        even_.add(p, [&](const OutPoint& q) { next_->point(q); });
    }
    void end(const OutSegment& segment) override {
        // Must come before the end is passed on: points given out here still belong to this
        // segment, and a writer may close its line at end.
        even_.finish([&](const OutPoint& q) { next_->point(q); });
        next_->end(segment);
    }

private:
    double spacing_;
    EvenSpacing<OutPoint> even_;
};

// Keeps each segment's first and last step as recorded: a track of uneven steps has no one
// length to tell its breaks by, and those short steps beside a break are how it is read back.
class SimplifyFilter : public PointFilter {
public:
    // Nothing is passed on until the segment ends, because which points stay depends on the whole
    // of it. Memory therefore grows with the longest segment.
    explicit SimplifyFilter(double tolerance) : tolerance_(tolerance) {}
    void begin(std::size_t segment) override {
        kept_.clear();
        next_->begin(segment);
    }
    void point(const OutPoint& p) override {
        const auto line = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.line, std::numeric_limits<std::uint32_t>::max()));
        kept_.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line});
    }
    void end(const OutSegment& segment) override {
        simplify();
        kept_.clear();
        // clear alone keeps the capacity, so one long segment would go on holding its memory.
        kept_.shrink_to_fit();
        next_->end(segment);
    }

private:
    void simplify() {
        // The callback gives the record farthest from the line between two kept ones, with its
        // distance; -1 means there is none between them.
        std::vector<bool> keep = douglasPeucker(kept_.size(), tolerance_, [&](std::size_t from, std::size_t to) {
            const Compact& a = kept_[from];
            const Compact& b = kept_[to];
            const double ux = double{b.x} - a.x, uy = double{b.y} - a.y, uz = double{b.z} - a.z;
            const double length2 = ux * ux + uy * uy + uz * uz;
            std::pair<std::size_t, double> worst{from, -1};
            for (std::size_t i = from + 1; i < to; ++i) {
                const double px = double{kept_[i].x} - a.x, py = double{kept_[i].y} - a.y, pz = double{kept_[i].z} - a.z;
                // Clamping measures to the stretch between a and b, not to the endless line. With
                // a at 0, b at 10 and a record at 12 on the same axis, t is 1.2, clamped to 1, so
                // the distance is 2 instead of 0 and a turn back is not lost. Where a and b
                // coincide, t is 0 and the distance is to a.
                const double t = length2 > 0 ? std::clamp((px * ux + py * uy + pz * uz) / length2, 0.0, 1.0) : 0.0;
                const double d = distance3(px, py, pz, t * ux, t * uy, t * uz);
                if (d > worst.second) worst = {i, d};
            }
            return worst;
        });
        // the first and last step as recorded
        if (keep.size() > 3) keep[1] = keep[keep.size() - 2] = true;
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (keep[i]) next_->point({kept_[i].x, kept_[i].y, kept_[i].z, kept_[i].line, 0});
    }

    // A segment's records, 16 bytes each (line numbers stop at 2^32 - 1).
    struct Compact {
        float x, y, z;
        std::uint32_t line;
    };
    double tolerance_;
    std::vector<Compact> kept_;
};

}  // namespace

std::unique_ptr<PointFilter> spacingFilter(double metres) { return std::make_unique<SpacingFilter>(metres); }
std::unique_ptr<PointFilter> simplifyFilter(double tolerance) { return std::make_unique<SimplifyFilter>(tolerance); }

// The end of the chain: each point's distance along its segment's output, then every writer.
struct TrackExporter::Output : PointWriter {
    // Not owned: each must outlive its use here.
    std::vector<PointWriter*> writers;
    std::uint64_t written = 0, atMost = 0;
    bool any = false;
    OutPoint last{};
    void begin(std::size_t segment) override {
        any = false;
        for (PointWriter* writer : writers) writer->begin(segment);
    }
    void point(const OutPoint& p) override {
        // Measured between the points that come out of the filters, so it is the length of the
        // line written, not of the one recorded. Points (0,0,0), (3,4,0), (3,4,2) get 0, 5 and 7.
        const double along = any ? last.distance + distance3(last.x, last.y, last.z, p.x, p.y, p.z) : 0;
        last = {p.x, p.y, p.z, p.line, along};
        any = true;
        // Counted over all segments, and checked before any writer sees the point: with a limit of
        // 2, the third throws and is written nowhere.
        if (++written > atMost) throw TooManyPoints(atMost);
        for (PointWriter* writer : writers) writer->point(last);
    }
    void end(const OutSegment& segment) override {
        // Replaces the incoming length with the one measured here. last outlives its segment, so
        // an empty one must take 0 instead.
        const OutSegment out{segment.index, segment.firstLine, segment.lastLine, any ? last.distance : 0};
        for (PointWriter* writer : writers) writer->end(out);
    }
};

TrackExporter::TrackExporter(std::vector<std::unique_ptr<PointFilter>> filters, std::uint64_t pointsAtMost)
    : filters_(std::move(filters)), output_(std::make_unique<Output>()) {
    output_->atMost = pointsAtMost;
    PointWriter* next = output_.get();
    // Linked from the back: with filters A and B, B feeds the output, A feeds B, and first_
    // becomes A. Without filters first_ is the output itself.
    for (auto f = filters_.rbegin(); f != filters_.rend(); ++f) {
        (*f)->to(next);
        next = f->get();
    }
    first_ = next;
}

// Defined here because Output is a complete type only in this file, as deleting it requires.
TrackExporter::~TrackExporter() = default;

void TrackExporter::add(PointWriter* writer) { output_->writers.push_back(writer); }
std::uint64_t TrackExporter::pointsWritten() const { return output_->written; }
void TrackExporter::segmentStart(std::size_t segment) { first_->begin(segment); }
void TrackExporter::point(const TrackPoint& p) {
    // This and fairPoint test fairTrack_ in opposite ways, so only one of the two streams reaches
    // the chain. The distance is 0 until Output fills it in.
    if (!fairTrack_) first_->point({p.x, p.y, p.z, p.line, 0});
}
void TrackExporter::fairPoint(const TrackPoint& p) {
    if (fairTrack_) first_->point({p.x, p.y, p.z, p.line, 0});
}
void TrackExporter::segmentEnd(const SegmentSummary& segment) {
    first_->end({segment.index, segment.firstLine, segment.lastLine, 0});
}
