// The JSON summary, written while the walk goes on.
#include "trackcheck/element_names.h"
#include "trackcheck/json_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "trackcheck/rules.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

using Json = nlohmann::ordered_json;

// The words are part of the JSON that programs read, so changing one changes the output format. A
// value without a case gives an empty string.
const char* routeName(RouteSource route) {
    switch (route) {
    case RouteSource::centreLine: return "centre line";
    case RouteSource::records: return "records";
    case RouteSource::tooShort: return "too short";
    case RouteSource::thinned: return "thinned";
    }
    return "";
}

// Compact, on one line, with non-ASCII text left as UTF-8. Bytes that are not valid UTF-8 are
// replaced; the library's default would throw in the middle of a half-written summary.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);  // JSON has no infinity
}

Json place(const Place& p) { return {{"along", number(p.along)}, {"x", number(p.x)}, {"y", number(p.y)}, {"z", number(p.z)}}; }

// A missing grade becomes null, so the key stays in the segment's object either way.
Json grade(const std::optional<Grade>& g) {
    if (!g) return nullptr;
    return {{"percent", number(g->percent)}, {"fromLine", g->fromLine}, {"toLine", g->toLine}, {"at", place(g->at)}};
}

// Curvature is signed and in 1/metres: -0.02 gives a radius of 50. Zero gives null, for a
// straight, and the sign is lost here, which is why directionOf goes with it.
Json radiusOrNull(double curvature) { return std::fabs(curvature) > 0 ? number(1 / std::fabs(curvature)) : Json(nullptr); }

// The member is a string when the rule has a word and a number of metres otherwise, so a reader of
// the JSON must take both.
Json ruleJson(const RuleValue& value) { return value.word != nullptr ? Json(value.word) : Json(value.metres); }

const char* directionOf(double curvature) { return curvature > 0 ? "left" : curvature < 0 ? "right" : "straight"; }

// Lists the elements in the order the segment holds them. The keys beyond the common ones depend
// on the type, as set below.
Json alignmentJson(const SegmentSummary& g) {
    Json list = Json::array();
    for (const Element& e : g.alignment) {
        Json element = {{"type", elementName(e.type)},
                        {"fromDistance", number(e.fromDistance)},
                        {"toDistance", number(e.toDistance)},
                        {"length", number(e.toDistance - e.fromDistance)},
                        {"fromLine", e.fromLine},
                        {"toLine", e.toLine}};
        // An arc has one curvature along its length, so the value at its start serves for both
        // radius and direction.
        if (e.type == Element::arc) {
            element["radius"] = radiusOrNull(e.fromCurvature);
            element["direction"] = directionOf(e.fromCurvature);
        }
        // A transition gives both ends. From curvature 0 to -0.01 it reads fromRadius null,
        // "straight", then toRadius 100, "right".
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
        list.push_back({{"fromDistance", number(s.fromDistance)},
                        {"toDistance", number(s.toDistance)},
                        {"length", number(s.toDistance - s.fromDistance)},
                        {"percent", number(s.percent)}, {"verticalCurveAfter", number(s.curveAfter)}});
    return list;
}

// Writes just the stretches kept; finish puts the full count beside the list, which may be larger.
Json stretches(const std::vector<Stretch>& kept) {
    Json list = Json::array();
    for (const Stretch& s : kept)
        list.push_back({{"segment", s.segment},
                        {"firstLine", s.firstLine},
                        {"lastLine", s.lastLine},
                        {"worst", number(s.worst)},
                        {"from", place(s.from)},
                        {"toAlong", number(s.toAlong)},
                        {"worstAt", place(s.worstAt)}});
    return list;
}

}  // namespace

// Goes straight into the badLines array that the constructor left open, so it may be called only
// before finish closes it. The comma comes before each item but the first, and the problem is
// dumped as JSON to quote and escape it.
void JsonSummaryWriter::badLine(std::uint64_t line, const std::string& problem) {
    std::fprintf(out_, "%s\n{\"line\":%llu,\"problem\":%s}", firstBadLine_ ? "" : ",", static_cast<unsigned long long>(line),
                 dump(problem).c_str());
    firstBadLine_ = false;
}

namespace {

Json eventJson(const TrackEvent& e) {
    return {{"kind", eventName(e.kind)}, {"fromLine", e.fromLine},     {"toLine", e.toLine},
            {"at", place(e.at)},         {"figure", number(e.figure)}, {"segment", e.segment}};
}

// A segment with no curve found still has tightestCurve, as null, while walkedBack and fairTrack
// appear only when the segment has them.
Json segmentJson(const SegmentSummary& g) {
    Json curve = nullptr;
    if (g.tightestCurve)
        curve = {
            {"radius", number(g.tightestCurve->radius)}, {"line", g.tightestCurve->line}, {"at", place(g.tightestCurve->at)}};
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
    if (g.walkedBack) segment["walkedBack"] = {{"fromLine", g.walkedBack->first}, {"toLine", g.walkedBack->second}};
    if (g.fit)
        segment["fairTrack"] = {{"largestOffset", number(g.fit->largestOffset)},
                                {"largestAt", {{"line", g.fit->largestAtLine}, {"along", number(g.fit->largestAtDistance)},
                                               {"x", number(g.fit->largestAtX)}, {"y", number(g.fit->largestAtY)}, {"z", number(g.fit->largestAtZ)}}},
                                {"typicalOffset", number(g.fit->typicalOffset)}};
    return segment;
}

}  // namespace

// A list written as it grows, into a scratch file of its own, and copied into the summary at the end.
struct JsonSummaryWriter::Spill {
    std::FILE* file = createScratchFile();
    // Must stay declared right after file: members are initialised in that order, and errno has to
    // be read before another call changes it. It is used only when file is null.
    int openError = errno;
    bool any = false;
    ~Spill() {
        if (file != nullptr) std::fclose(file);
    }
    // Errors are not reported here. A missing file is skipped, and a failed write stays in the
    // stream's error state until copyTo looks at it.
    void add(const Json& item) {
        if (file == nullptr) return;
        const std::string text = dump(item);
        // The separator goes before each item but the first, so the contents fit between two
        // brackets as they are, and an empty list leaves nothing.
        std::fprintf(file, "%s\n%s", any ? "," : "", text.c_str());
        any = true;
    }
    // The list's items into out; false with error set when the scratch file failed.
    bool copyTo(std::FILE* out, std::string& error) {
        const std::string where = " a scratch file in " + escapeControls(temporaryFolder()) + ": ";
        if (file == nullptr) return error = "cannot write" + where + std::strerror(openError), false;
        // The flush brings out write errors still waiting in the buffer. The check must come
        // before rewind, which clears the stream's error state.
        if (std::fflush(file) != 0 || std::ferror(file)) return error = "cannot write" + where + std::strerror(errno), false;
        std::rewind(file);
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) std::fwrite(buffer, 1, got, out);
        // A read of 0 bytes ends the loop both at the end of the file and on an error; this tells
        // them apart.
        if (std::ferror(file)) return error = "cannot read back" + where + std::strerror(errno), false;
        return true;
    }
};

// Opens the object and its badLines array and leaves both open, so the output is whole JSON only
// after finish has succeeded. Gaps, segments and events end while that array is still being
// written, hence a scratch file for each.
JsonSummaryWriter::JsonSummaryWriter(std::FILE* out, const std::string& fileName)
    : out_(out), gaps_(std::make_unique<Spill>()), segments_(std::make_unique<Spill>()), events_(std::make_unique<Spill>()) {
    std::fprintf(out_, "{\"file\":%s,\"badLines\":[", dump(validUtf8(fileName)).c_str());
}

// Defined here, where Spill is complete, since unique_ptr needs the whole type to delete it.
JsonSummaryWriter::~JsonSummaryWriter() = default;

void JsonSummaryWriter::gap(const Gap& g) {
    gaps_->add({{"fromLine", g.fromLine},
                {"toLine", g.toLine},
                {"distance", number(g.distance)},
                {"from", place(g.from)},
                {"to", place(g.to)}});
}

void JsonSummaryWriter::segmentEnd(const SegmentSummary& segment) { segments_->add(segmentJson(segment)); }

void JsonSummaryWriter::event(const TrackEvent& e) { events_->add(eventJson(e)); }

// Closes badLines, writes the summary's own members, copies in the three lists, then adds the
// extra members and the last brace. To be called once, after the last event of the walk; on false
// the output is left cut off.
bool JsonSummaryWriter::finish(const TrackSummary& s, const TrackOptions& options) {
    Json rest;
    rest["records"] = s.records;
    rest["duplicates"] = s.duplicates;
    rest["gap"] = ruleJson(ruleValue(options.gap));
    rest["smooth"] = ruleJson(ruleValue(options.smooth));
    rest["totalLength"] = number(s.totalLength);
    rest["totalRecordedLength"] = number(s.totalRecordedLength);
    rest["gradeWindow"] = options.gradeWindow;
    rest["curveWindow"] = options.curveWindow;
    // Members tied to an option are written only when it is set, so a missing key means it was not
    // asked for.
    if (!options.cut.empty()) {
        Json cut = Json::array();
        for (const LineRange& r : options.cut)
            cut.push_back(r.file.empty() ? Json{{"fromLine", r.from}, {"toLine", r.to}} : Json{{"file", r.file}, {"fromLine", r.from}, {"toLine", r.to}});
        rest["cut"] = cut;
        rest["cutLines"] = s.cutLines;
    }
    if (options.events.dropWalkedBack) rest["droppedWalkedBack"] = {{"parts", s.droppedParts}, {"records", s.droppedRecords}};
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
    // The outer braces are dropped when this is printed: of {"a":1}, 7 characters, the 5 from the
    // second on are written. The comma before it is right because records and others are always
    // set, so the text is never just {}.
    const std::string text = dump(rest);
    // The rest's members follow badLines in the same object, then the two lists written as they grew.
    std::fprintf(out_, "],%.*s,\"gaps\":[", static_cast<int>(text.size() - 2), text.c_str() + 1);
    if (!gaps_->copyTo(out_, error_)) return false;
    std::fputs("],\"segments\":[", out_);
    if (!segments_->copyTo(out_, error_)) return false;
    std::fputs("],\"events\":[", out_);
    if (!events_->copyTo(out_, error_)) return false;
    // Each extra member begins with its own comma, so they follow the closing bracket directly,
    // and none at all is fine too.
    std::fprintf(out_, "]%s}\n", members_.c_str());
    return true;
}
