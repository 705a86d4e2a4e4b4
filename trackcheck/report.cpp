// The text report and the JSON summary.
#include "trackcheck/report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "trackcheck/output_file.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

std::string describeGapRule(const GapRule& rule, bool thinnedTrack) {
    if (!rule.automatic && std::isinf(rule.metres)) return "off: no jump starts a new segment";
    if (rule.automatic && thinnedTrack)
        return formatted("auto, a thinned track: longer than %g m, with a recorded step (under %g m and a %gth of "
                         "it) beside it on each side",
                         GapRule::minimum, GapRule::recordedStep, GapRule::ratio);
    if (rule.automatic)
        return formatted("auto: longer than %g m and %g times the median of the %zu steps around it", GapRule::minimum,
                         GapRule::ratio, 2 * GapRule::stepsAround);
    return formatted("fixed: longer than %g m", rule.metres);
}

std::string describeSmoothRule(const SmoothRule& rule) {
    switch (rule.mode) {
    case SmoothRule::off: return "measured on the records (--smooth off)";
    case SmoothRule::fixed: return formatted("measured on a centre line smoothed over %g m", rule.scale);
    case SmoothRule::automatic: break;
    }
    return formatted("measured on a centre line smoothed over %g m (--smooth auto: a thinned track on its points)", rule.scale);
}

const char* describeRoute(RouteSource route) {
    switch (route) {
    case RouteSource::centreLine: return "on its centre line";
    case RouteSource::records: return "on its records";
    case RouteSource::tooShort: return "on its records: too short to smooth";
    case RouteSource::thinned: return "on its points: a thinned track";
    }
    return "";
}

namespace {

const char* routeName(RouteSource route) {
    switch (route) {
    case RouteSource::centreLine: return "centre line";
    case RouteSource::records: return "records";
    case RouteSource::tooShort: return "too short";
    case RouteSource::thinned: return "thinned";
    }
    return "";
}

std::string radiusText(double curvature) {
    if (!(std::fabs(curvature) > 0)) return "straight";
    return formatted("R %.1f m %s", 1 / std::fabs(curvature), curvature > 0 ? "left" : "right");
}

constexpr double fairTrackAdrift = 5;  // metres: records this far from the fair track are no track

std::string describeAlignment(const SegmentSummary& g) {
    std::string out;
    static const char* const names[] = {"straight", "transition", "arc"};
    for (std::size_t i = 0; i < g.alignment.size() && i < badLinesListed; ++i) {
        const Element& e = g.alignment[i];
        std::string detail;
        if (e.type == Element::arc)
            detail = ", " + radiusText(e.fromCurvature);
        if (e.type == Element::transition)
            detail = ", " + radiusText(e.fromCurvature) + " to " + radiusText(e.toCurvature);
        out += formatted("      %s %.1f-%.1f m (%.1f m, lines %llu-%llu)%s\n", names[e.type], e.fromDistance, e.toDistance,
                         e.toDistance - e.fromDistance, static_cast<unsigned long long>(e.fromLine),
                         static_cast<unsigned long long>(e.toLine), detail.c_str());
    }
    if (g.alignment.size() > badLinesListed)
        out += formatted("      ... and %zu more elements\n", g.alignment.size() - badLinesListed);
    std::string grades;
    for (std::size_t i = 0; i < g.gradeSections.size() && i < badLinesListed; ++i) {
        const GradeSection& section = g.gradeSections[i];
        grades += formatted("%s%+.2f %% %.1f-%.1f m", i ? ", " : "", section.percent, section.fromDistance, section.toDistance);
    }
    if (g.gradeSections.size() > badLinesListed) grades += formatted(", ... and %zu more", g.gradeSections.size() - badLinesListed);
    if (!grades.empty()) out += "    grades: " + grades + "\n";
    if (g.fit) {
        const FitReport::Worst& w = g.fit->worst;
        out += formatted("    fair track: the records lie at most %.2f m from it (line %llu, %.1f m along, at %.2f %.2f %.2f), "
                         "typically %.2f m\n",
                         g.fit->largestOffset, static_cast<unsigned long long>(w.line), w.along, w.x, w.y, w.z, g.fit->typicalOffset);
        if (g.fit->largestOffset > fairTrackAdrift)
            out += formatted("    fair track: it does not follow the records near line %llu: they are not a track there (a fall, a "
                             "turn-round?); cut them out, or check the track there\n",
                             static_cast<unsigned long long>(w.line));
        for (const FitReport::Widening& w : g.fit->widenings)
            out += w.widened ? formatted("    arc %zu (R %.1f m) widened to --min-radius, moving the track up to %.2f m\n",
                                         w.element + 1, w.radius, w.wouldMove)
                             : formatted("    arc %zu (R %.1f m) kept: widening it to --min-radius would move the track %.2f m, "
                                         "more than --max-offset\n",
                                         w.element + 1, w.radius, w.wouldMove);
    }
    return out;
}

std::string lines(std::uint64_t first, std::uint64_t last) {
    return first == last ? formatted("line %llu", static_cast<unsigned long long>(first))
                         : formatted("lines %llu-%llu", static_cast<unsigned long long>(first),
                                     static_cast<unsigned long long>(last));
}

// A point to find in the game: where it lies along the segment, and its coordinates.
std::string placeText(const Place& p) { return formatted("%.1f m along, at %.2f %.2f %.2f", p.along, p.x, p.y, p.z); }

std::string gradeText(const std::optional<Grade>& grade, bool tooShort) {
    if (tooShort) return "too short";
    if (!grade) return "none";
    return formatted("%+.1f %% (%s; %s)", grade->percent, lines(grade->fromLine, grade->toLine).c_str(),
                     placeText(grade->at).c_str());
}

std::string listStretches(const char* title, const std::vector<Stretch>& kept, std::uint64_t count, const char* unit) {
    std::string out = formatted("%s: %llu\n", title, static_cast<unsigned long long>(count));
    for (std::size_t i = 0; i < kept.size() && i < badLinesListed; ++i)
        out += formatted("  segment %zu, %s, %.1f-%.1f m along from %.2f %.2f %.2f: worst %.1f%s (%s)\n", kept[i].segment,
                         lines(kept[i].firstLine, kept[i].lastLine).c_str(), kept[i].from.along, kept[i].toAlong,
                         kept[i].from.x, kept[i].from.y, kept[i].from.z, kept[i].worst, unit,
                         placeText(kept[i].worstAt).c_str());
    if (count > badLinesListed) out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(count - badLinesListed));
    return out;
}

}  // namespace

std::string describeSummary(const std::string& fileName, const TrackSummary& s, const TrackOptions& options) {
    std::string out = formatted("%s: %llu records, %llu bad lines, %llu consecutive duplicates\n", fileName.c_str(),
                                static_cast<unsigned long long>(s.records), static_cast<unsigned long long>(s.badLines),
                                static_cast<unsigned long long>(s.duplicates));
    if (s.records == 0) return out;
    out += formatted("bounding box: x %.3f .. %.3f, y %.3f .. %.3f, z %.3f .. %.3f\n", s.minX, s.maxX, s.minY, s.maxY,
                     s.minZ, s.maxZ);
    out += formatted("gaps (%s): %llu\n", describeGapRule(options.gap, s.thinnedTrack).c_str(),
                     static_cast<unsigned long long>(s.gapCount));
    for (std::size_t i = 0; i < s.gaps.size() && i < badLinesListed; ++i)
        out += formatted("  gap %zu: %.3f m between lines %llu and %llu, from %.2f %.2f %.2f (%.1f m along its segment) "
                         "to %.2f %.2f %.2f\n",
                         i + 1, s.gaps[i].distance, static_cast<unsigned long long>(s.gaps[i].fromLine),
                         static_cast<unsigned long long>(s.gaps[i].toLine), s.gaps[i].from.x, s.gaps[i].from.y,
                         s.gaps[i].from.z, s.gaps[i].from.along, s.gaps[i].to.x, s.gaps[i].to.y, s.gaps[i].to.z);
    if (s.gapCount > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(s.gapCount - badLinesListed));
    out += "largest jumps:\n";
    for (const Gap& j : s.largestJumps)
        out += formatted("  %.3f m between lines %llu and %llu\n", j.distance, static_cast<unsigned long long>(j.fromLine),
                         static_cast<unsigned long long>(j.toLine));
    out += formatted("segments: %llu, total length %.3f m (3D, gaps left out; as recorded %.3f m)\n",
                     static_cast<unsigned long long>(s.segmentCount),
                     s.totalLength, s.totalRecordedLength);
    out += "  " + describeSmoothRule(options.smooth) + "\n";
    out += formatted("  grade over %g m and curve radius over %g m, both horizontal\n", options.gradeWindow,
                     options.curveWindow);
    for (std::size_t i = 0; i < s.segments.size() && i < badLinesListed; ++i) {
        const SegmentSummary& g = s.segments[i];
        out += formatted("  segment %zu: %s, %llu records, %.3f m (as recorded %.3f m), measured %s\n", g.index,
                         lines(g.firstLine, g.lastLine).c_str(), static_cast<unsigned long long>(g.records), g.length,
                         g.recordedLength, describeRoute(g.route));
        std::string curve = "too short";
        if (!g.curveTooShort)
            curve = g.tightestCurve ? formatted("radius %.1f m (line %llu; %s)", g.tightestCurve->radius,
                                                static_cast<unsigned long long>(g.tightestCurve->line),
                                                placeText(g.tightestCurve->at).c_str())
                                    : "none (straight)";
        out += formatted("    steepest climb %s, steepest descent %s, tightest curve %s\n",
                         gradeText(g.steepestClimb, g.gradeTooShort).c_str(),
                         gradeText(g.steepestDescent, g.gradeTooShort).c_str(), curve.c_str());
        if (!g.alignment.empty()) out += "    alignment (distances horizontal, along the route):\n";
        out += describeAlignment(g);
    }
    if (s.segmentCount > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(s.segmentCount - badLinesListed));
    if (options.maxGrade)
        out += listStretches(formatted("steeper than %g %%", *options.maxGrade).c_str(), s.steepStretches,
                             s.steepStretchCount, " %");
    if (options.minRadius)
        out += listStretches(formatted("curves tighter than %g m", *options.minRadius).c_str(), s.tightStretches,
                             s.tightStretchCount, " m");
    return out;
}

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);  // JSON has no infinity
}

Json place(const Place& p) {
    return {{"along", number(p.along)}, {"x", number(p.x)}, {"y", number(p.y)}, {"z", number(p.z)}};
}

Json grade(const std::optional<Grade>& g) {
    if (!g) return nullptr;
    return {{"percent", number(g->percent)}, {"fromLine", g->fromLine}, {"toLine", g->toLine}, {"at", place(g->at)}};
}

const char* directionOf(double curvature) { return curvature > 0 ? "left" : curvature < 0 ? "right" : "straight"; }

Json radiusOrNull(double curvature) {
    return std::fabs(curvature) > 0 ? number(1 / std::fabs(curvature)) : Json(nullptr);
}

Json alignmentJson(const SegmentSummary& g) {
    static const char* const names[] = {"straight", "transition", "arc"};
    Json list = Json::array();
    for (const Element& e : g.alignment) {
        Json element = {{"type", names[e.type]},     {"fromDistance", number(e.fromDistance)},
                        {"toDistance", number(e.toDistance)}, {"length", number(e.toDistance - e.fromDistance)},
                        {"fromLine", e.fromLine},    {"toLine", e.toLine}};
        if (e.type == Element::arc) {
            element["radius"] = radiusOrNull(e.fromCurvature);
            element["direction"] = e.fromCurvature > 0 ? "left" : "right";
        }
        if (e.type == Element::transition) {
            element["fromRadius"] = radiusOrNull(e.fromCurvature);
            element["toRadius"] = radiusOrNull(e.toCurvature);
            element["fromDirection"] = directionOf(e.fromCurvature);
            element["toDirection"] = directionOf(e.toCurvature);
        }
        list.push_back(element);
    }
    return list;
}

Json gradesJson(const SegmentSummary& g) {
    Json list = Json::array();
    for (const GradeSection& s : g.gradeSections)
        list.push_back({{"fromDistance", number(s.fromDistance)}, {"toDistance", number(s.toDistance)},
                        {"length", number(s.toDistance - s.fromDistance)}, {"percent", number(s.percent)},
                        {"verticalCurve", number(s.curveLength)}});
    return list;
}

Json stretches(const std::vector<Stretch>& kept) {
    Json list = Json::array();
    for (const Stretch& s : kept)
        list.push_back({{"segment", s.segment}, {"firstLine", s.firstLine}, {"lastLine", s.lastLine}, {"worst", number(s.worst)},
                        {"from", place(s.from)}, {"toAlong", number(s.toAlong)}, {"worstAt", place(s.worstAt)}});
    return list;
}

}  // namespace

void JsonSummaryWriter::badLine(std::uint64_t line, const std::string& problem) {
    std::fprintf(out_, "%s\n{\"line\":%llu,\"problem\":%s}", firstBadLine_ ? "" : ",",
                 static_cast<unsigned long long>(line), dump(problem).c_str());
    firstBadLine_ = false;
}

namespace {

Json segmentJson(const SegmentSummary& g) {
    Json curve = nullptr;
    if (g.tightestCurve)
        curve = {{"radius", number(g.tightestCurve->radius)}, {"line", g.tightestCurve->line}, {"at", place(g.tightestCurve->at)}};
    Json segment = {{"index", g.index},
                    {"firstLine", g.firstLine},
                    {"lastLine", g.lastLine},
                    {"records", g.records},
                    {"length", number(g.length)},
                    {"recordedLength", number(g.recordedLength)},
                    {"route", routeName(g.route)},
                    {"steepestClimb", grade(g.steepestClimb)},
                    {"steepestDescent", grade(g.steepestDescent)},
                    {"tightestCurve", curve},
                    {"gradeTooShort", g.gradeTooShort},
                    {"curveTooShort", g.curveTooShort},
                    {"alignment", alignmentJson(g)},
                    {"gradeSections", gradesJson(g)}};
    if (g.fit) {
        const FitReport::Worst& w = g.fit->worst;
        segment["fairTrack"] = {{"largestOffset", number(g.fit->largestOffset)}, {"typicalOffset", number(g.fit->typicalOffset)},
                                {"largestAt", {{"line", w.line}, {"along", number(w.along)}, {"x", number(w.x)}, {"y", number(w.y)}, {"z", number(w.z)}}}};
    }
    return segment;
}

}  // namespace

// A list written as it grows, into a scratch file of its own, and copied into the summary at the end.
struct JsonSummaryWriter::Spill {
    OutputFile file{temporaryFolder() + "trackcheck-list.json"};
    bool opened = false, any = false;
    void add(const Json& item) {
        if (!opened) return;
        const std::string text = dump(item);
        std::fprintf(file.stream(), "%s\n%s", any ? "," : "", text.c_str());
        any = true;
    }
    // The list's items into out; false with error set when the scratch file failed.
    bool copyTo(std::FILE* out, std::string& error) {
        if (!opened || !file.close()) {
            error = opened ? file.error() : "cannot write a scratch file in " + escapeControls(temporaryFolder());
            return false;
        }
        std::FILE* in = openFile(file.temporary(), "rb");
        if (in == nullptr) return error = "cannot read back a scratch file in " + escapeControls(temporaryFolder()), false;
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) std::fwrite(buffer, 1, got, out);
        const bool read = !std::ferror(in);
        std::fclose(in);
        if (!read) error = "cannot read back a scratch file in " + escapeControls(temporaryFolder());
        return read;
    }
};

JsonSummaryWriter::JsonSummaryWriter(std::FILE* out, const std::string& fileName)
    : out_(out), gaps_(std::make_unique<Spill>()), segments_(std::make_unique<Spill>()) {
    gaps_->opened = gaps_->file.open();
    segments_->opened = segments_->file.open();
    std::fprintf(out_, "{\"file\":%s,\"badLines\":[", dump(validUtf8(fileName)).c_str());
}

JsonSummaryWriter::~JsonSummaryWriter() = default;

void JsonSummaryWriter::gap(const Gap& g) {
    gaps_->add({{"fromLine", g.fromLine}, {"toLine", g.toLine}, {"distance", number(g.distance)},
                {"from", place(g.from)}, {"to", place(g.to)}});
}

void JsonSummaryWriter::segmentEnd(const SegmentSummary& segment) { segments_->add(segmentJson(segment)); }

bool JsonSummaryWriter::finish(const TrackSummary& s, const TrackOptions& options) {
    Json rest;
    rest["records"] = s.records;
    rest["duplicates"] = s.duplicates;
    rest["gap"] = options.gap.automatic            ? Json("auto")
                  : std::isinf(options.gap.metres) ? Json("off")
                                                   : Json(options.gap.metres);
    rest["smooth"] = options.smooth.mode == SmoothRule::automatic ? Json("auto")
                     : options.smooth.mode == SmoothRule::off     ? Json("off")
                                                                  : Json(options.smooth.scale);
    rest["totalLength"] = number(s.totalLength);
    rest["totalRecordedLength"] = number(s.totalRecordedLength);
    rest["gradeWindow"] = options.gradeWindow;
    rest["curveWindow"] = options.curveWindow;
    if (options.maxGrade) {
        rest["maxGrade"] = *options.maxGrade;
        rest["steepStretches"] = stretches(s.steepStretches);
        rest["steepStretchCount"] = s.steepStretchCount;
    }
    if (options.minRadius) {
        rest["minRadius"] = *options.minRadius;
        rest["tightStretches"] = stretches(s.tightStretches);
        rest["tightStretchCount"] = s.tightStretchCount;
    }
    const std::string text = dump(rest);
    // The rest's members follow badLines in the same object, then the two lists written as they grew.
    std::fprintf(out_, "],%.*s,\"gaps\":[", static_cast<int>(text.size() - 2), text.c_str() + 1);
    if (!gaps_->copyTo(out_, error_)) return false;
    std::fputs("],\"segments\":[", out_);
    if (!segments_->copyTo(out_, error_)) return false;
    std::fputs("]}\n", out_);
    return true;
}
