// The report as trackcheck prints it.
#include "trackcheck/element_names.h"
#include "trackcheck/report.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/rules.h"
#include "trackcheck/text.h"

// Turns a finished TrackSummary and the options behind it into the report's text, and derives the
// exit status. describeSummary lays out the body, calling describeEvents, describeSegment and
// listStretches, which return whole lines ready to append; describeAttention writes the closing
// part. That part and exitStatus both judge fair tracks by fairTrackAstray, so the text and the
// status agree. Long lists stop at badLinesListed entries and then say how many more there are.
// The summary is only read, and no state is kept between calls.
std::string shortLength(double metres) {
    // Two decimals of a metre would flatten 0.0034 to "0.00 m", so below a centimetre it reads
    // "3.4 mm"; 0.01 itself prints as "0.01 m". Negative and non-finite lengths take the metre
    // form.
    if (std::isfinite(metres) && metres >= 0 && metres < 0.01) return formatted("%.1f mm", metres * 1000);
    return formatted("%.2f m", metres);
}

const char* describeRoute(RouteSource route) {
    switch (route) {
    case RouteSource::centreLine: return "on its centre line";
    case RouteSource::records: return "on its records";
    case RouteSource::tooShort: return "on its records: too short to smooth";
    case RouteSource::thinned: return "on its points: a thinned track";
    }
    // Reached only by a value with no case above. The switch has no default, so a compiler can
    // warn when a new RouteSource lacks its text.
    return "";
}

namespace {

// Curvature is the signed inverse of the radius, positive to the left: 0.004 gives "R 250.0 m
// left", -0.004 "R 250.0 m right". The negated test sends zero and NaN alike to "straight", so
// nothing is divided by zero.
std::string radiusText(double curvature) {
    if (!(std::fabs(curvature) > 0)) return "straight";
    return formatted("R %.1f m %s", 1 / std::fabs(curvature), curvature > 0 ? "left" : "right");
}

std::string describeAlignment(const SegmentSummary& g) {
    std::string out;
    for (std::size_t i = 0; i < g.alignment.size() && i < badLinesListed; ++i) {
        const Element& e = g.alignment[i];
        std::string detail;
        // An arc has one radius, so its starting curvature is enough. A transition needs both
        // ends: from 0 to 0.004 reads "straight to R 250.0 m left". Other types get no detail.
        if (e.type == Element::arc) detail = ", " + radiusText(e.fromCurvature);
        if (e.type == Element::transition) detail = ", " + radiusText(e.fromCurvature) + " to " + radiusText(e.toCurvature);
        out += formatted("      %zu: %s %.1f-%.1f m (%.1f m, lines %llu-%llu)%s\n", i + 1, elementName(e.type), e.fromDistance,
                         e.toDistance, e.toDistance - e.fromDistance, static_cast<unsigned long long>(e.fromLine),
                         static_cast<unsigned long long>(e.toLine), detail.c_str());
    }
    if (g.alignment.size() > badLinesListed)
        out += formatted("      ... and %zu more elements\n", g.alignment.size() - badLinesListed);
    std::string grades;
    for (std::size_t i = 0; i < g.gradeSections.size() && i < badLinesListed; ++i) {
        const GradeSection& section = g.gradeSections[i];
        grades += formatted("%s%+.2f %% %.1f-%.1f m", i ? ", " : "", section.percent, section.fromDistance, section.toDistance);
        // A vertical curve joins this section to the next, so the last section shows none,
        // whatever its curveAfter holds.
        if (section.curveAfter > 0 && i + 1 < g.gradeSections.size()) grades += formatted(" (vertical curve %.0f m)", section.curveAfter);
    }
    if (g.gradeSections.size() > badLinesListed)
        grades += formatted(", ... and %zu more", g.gradeSections.size() - badLinesListed);
    if (!grades.empty()) out += "    grades: " + grades + "\n";
    if (g.fit) {
        // Coordinates near the float's limit give distances past any number.
        if (std::isfinite(g.fit->largestOffset))
            out += formatted("    fair track: the records lie at most %s from it (line %llu; %.1f m along, at %.2f %.2f %.2f), typically %s\n",
                             shortLength(g.fit->largestOffset).c_str(), static_cast<unsigned long long>(g.fit->largestAtLine),
                             g.fit->largestAtDistance, g.fit->largestAtX, g.fit->largestAtY, g.fit->largestAtZ,
                             shortLength(g.fit->typicalOffset).c_str());
        else
            out +=
                "    fair track: some records lie too far from it to measure (their coordinates are near the largest a "
                "record holds)\n";
        // w.element counts from 0 and the list above from 1, hence the + 1: element 2 is the arc
        // listed as 3. wouldMove is the distance in both texts, moved when widened and only
        // foreseen when the arc is kept.
        for (const FitReport::Widening& w : g.fit->widenings)
            out += w.widened ? formatted("    arc %zu (R %.1f m) widened to --min-radius, moving the track up to %.2f m\n",
                                         w.element + 1, w.radius, w.wouldMove)
                             : formatted(
                                   "    arc %zu (R %.1f m) kept: widening it to --min-radius would move the track %.2f m, "
                                   "more than --max-offset\n",
                                   w.element + 1, w.radius, w.wouldMove);
    }
    return out;
}

std::string lines(std::uint64_t first, std::uint64_t last) {
    return first == last
               ? formatted("line %llu", static_cast<unsigned long long>(first))
               : formatted("lines %llu-%llu", static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
}

// A point to find in the game: where it lies along the segment, and its coordinates.
std::string placeText(const Place& p) { return formatted("%.1f m along, at %.2f %.2f %.2f", p.along, p.x, p.y, p.z); }

// tooShort is tested before the grade, so a segment too short to measure is told apart from one
// that was measured and has no such grade ("none"). The sign is printed either way: "+3.2 %" or
// "-3.2 %".
std::string gradeText(const std::optional<Grade>& grade, bool tooShort) {
    if (tooShort) return "too short";
    if (!grade) return "none";
    return formatted("%+.1f %% (%s; %s)", grade->percent, lines(grade->fromLine, grade->toLine).c_str(),
                     placeText(grade->at).c_str());
}

// count is the full total, while kept may hold only the first stretches. The "more" line is right
// only if kept holds at least badLinesListed of them whenever count is larger: were the limit 10,
// a count of 14 would list 10 and add "... and 4 more".
std::string listStretches(const char* title, const std::vector<Stretch>& kept, std::uint64_t count, const char* unit) {
    std::string out = formatted("%s: %llu\n", title, static_cast<unsigned long long>(count));
    for (std::size_t i = 0; i < kept.size() && i < badLinesListed; ++i)
        out += formatted("  segment %zu, %s, %.1f-%.1f m along from %.2f %.2f %.2f: worst %.1f%s (%s)\n", kept[i].segment,
                         lines(kept[i].firstLine, kept[i].lastLine).c_str(), kept[i].from.along, kept[i].toAlong, kept[i].from.x,
                         kept[i].from.y, kept[i].from.z, kept[i].worst, unit, placeText(kept[i].worstAt).c_str());
    if (count > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(count - badLinesListed));
    return out;
}

// One segment's lines: where it lies, how it was measured, its figures and its elements.
std::string describeSegment(const SegmentSummary& g, const TrackOptions& options) {
    std::string out;
    out += formatted("  segment %zu: %s, %llu records, %.3f m (as recorded %.3f m), measured %s\n", g.index,
                     lines(g.firstLine, g.lastLine).c_str(), static_cast<unsigned long long>(g.records), g.length,
                     g.recordedLength, describeRoute(g.route));
    if (g.walkedBack)
        out += formatted("    walked back over %s (--drop-walked-back leaves it out)\n",
                         lines(g.walkedBack->first, g.walkedBack->second).c_str());
    std::string curve = "too short";
    // As with the grades, "too short" means the curve could not be measured, and "none (straight)"
    // that it was and no curve was found. tightestCurve is read only once it is known to be set.
    if (!g.curveTooShort)
        curve = g.tightestCurve ? formatted("radius %.1f m over the %g m curve window (line %llu; %s)", g.tightestCurve->radius,
                                            options.curveWindow, static_cast<unsigned long long>(g.tightestCurve->line),
                                            placeText(g.tightestCurve->at).c_str())
                                : "none (straight)";
    out += formatted("    steepest climb %s, steepest descent %s, tightest curve %s\n",
                     gradeText(g.steepestClimb, g.gradeTooShort).c_str(), gradeText(g.steepestDescent, g.gradeTooShort).c_str(),
                     curve.c_str());
    if (!g.alignment.empty())
        out +=
            "    alignment, the fitted elements (an arc's radius fits the whole arc; distances horizontal, along the "
            "route):\n";
    // Called even when there is no alignment and so no heading: the grades and the fair track's
    // fit are printed from here too, each on its own condition.
    out += describeAlignment(g);
    return out;
}

}  // namespace

std::string describeEvents(const TrackSummary& s, const TrackOptions& options) {
    std::string out;
    // What was cut or not looked for comes before the count, so that a low number of events is
    // read with the reason for it in view.
    if (!options.cut.empty()) {
        std::string ranges;
        for (const LineRange& r : options.cut) ranges += (ranges.empty() ? "" : ", ") + lines(r.from, r.to);
        out += formatted("cut (--cut): %s, %s left out\n", ranges.c_str(), counted(s.cutLines, "line").c_str());
    }
    if (options.events.ignored != 0) {
        std::string ignored;
        // Casting the index to an EventKind needs the kinds to be numbered from 0 to eventKinds -
        // 1 without holes; a kind outside that range would never be named here.
        for (std::size_t k = 0; k < eventKinds; ++k)
            if (!options.events.detects(static_cast<EventKind>(k)))
                ignored += std::string(ignored.empty() ? "" : ", ") + eventName(static_cast<EventKind>(k));
        out += "events not looked for (--events): " + ignored + "\n";
    }
    out += formatted("events: %llu\n", static_cast<unsigned long long>(s.eventCount));
    for (std::size_t i = 0; i < s.events.size() && i < badLinesListed; ++i) {
        const TrackEvent& e = s.events[i];
        std::string size;
        // figure means something different for each kind: a distance between two ways, a signed
        // change of height, the length of a step or the distance behind the last segment's end. A
        // new kind needs its own wording here, or its size prints empty.
        switch (e.kind) {
        case EventKind::turnRound: size = formatted("the ways out and back %.1f m apart", e.figure); break;
        case EventKind::fall:
        case EventKind::jump:
        case EventKind::climbInPlace: size = formatted("%+.1f m of height", e.figure); break;
        case EventKind::vehicleIn:
        case EventKind::vehicleOut: size = formatted("a step of %.1f m, left out of the figures", e.figure); break;
        case EventKind::restart: size = formatted("starts %.1f m behind the last segment's end", e.figure); break;
        }
        // These four kinds close the segment they are in, a restart opens one, and the vehicle
        // events fall inside one. The same number therefore reads "ends segment 2", "starts
        // segment 2" or "in segment 2".
        const bool ends = e.kind == EventKind::turnRound || e.kind == EventKind::fall || e.kind == EventKind::jump ||
                          e.kind == EventKind::climbInPlace;
        // Segment 0 marks an event that belongs to no segment kept, so it must be tested before
        // the number is printed.
        const std::string where = e.segment == 0 ? "in a part left out"
                                                 : formatted("%s segment %zu",
                                                             ends                           ? "ends"
                                                             : e.kind == EventKind::restart ? "starts"
                                                                                            : "in",
                                                             e.segment);
        out += formatted("  %s, %s: %s; %s, %s\n", eventName(e.kind), lines(e.fromLine, e.toLine).c_str(), size.c_str(),
                         where.c_str(), placeText(e.at).c_str());
    }
    if (s.eventCount > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(s.eventCount - badLinesListed));
    // Printed whenever the option is on, even with nothing dropped, so that the reader sees it was
    // applied.
    if (options.events.dropWalkedBack)
        out += formatted("walked back and dropped (--drop-walked-back): %s, %s\n", counted(s.droppedParts, "part").c_str(),
                         counted(s.droppedRecords, "record").c_str());
    return out;
}

std::string describeSummary(const std::string& fileName, const TrackSummary& s, const TrackOptions& options) {
    std::string out = formatted("%s: %s, %s, %s\n", fileName.c_str(), counted(s.records, "record").c_str(),
                                counted(s.badLines, "bad line").c_str(), counted(s.duplicates, "consecutive duplicate").c_str());
    // Must come before the plain test for no records, which is true here as well and would blame
    // the file for what --cut took out. Both return early, since a bounding box and lengths mean
    // nothing without records.
    if (s.records == 0 && s.cutLines > 0)
        return out + formatted("nothing to check: --cut left out every record (%s)\n", counted(s.cutLines, "line").c_str());
    if (s.records == 0) return out + "nothing to check: the file holds no records\n";
    out += formatted("bounding box: x %.3f .. %.3f, y %.3f .. %.3f, z %.3f .. %.3f\n", s.minX, s.maxX, s.minY, s.maxY, s.minZ,
                     s.maxZ);
    out += formatted("gaps (%s): %llu\n", describeGapRule(options.gap, s.gapReading).c_str(),
                     static_cast<unsigned long long>(s.gapCount));
    for (std::size_t i = 0; i < s.gaps.size() && i < badLinesListed; ++i)
        out += formatted(
            "  gap %zu: %.3f m between lines %llu and %llu, from %.2f %.2f %.2f (%.1f m along its segment) "
            "to %.2f %.2f %.2f\n",
            i + 1, s.gaps[i].distance, static_cast<unsigned long long>(s.gaps[i].fromLine),
            static_cast<unsigned long long>(s.gaps[i].toLine), s.gaps[i].from.x, s.gaps[i].from.y, s.gaps[i].from.z,
            s.gaps[i].from.along, s.gaps[i].to.x, s.gaps[i].to.y, s.gaps[i].to.z);
    if (s.gapCount > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(s.gapCount - badLinesListed));
    out += describeEvents(s, options);
    out += "largest jumps:\n";
    // No limit is applied here: every jump the summary holds is printed, so the length of this
    // list is set where the summary is made.
    for (const Gap& j : s.largestJumps)
        out += formatted("  %.3f m between lines %llu and %llu\n", j.distance, static_cast<unsigned long long>(j.fromLine),
                         static_cast<unsigned long long>(j.toLine));
    out += formatted("segments: %llu, total length %.3f m (3D%s; as recorded %.3f m)\n",
                     static_cast<unsigned long long>(s.segmentCount), s.totalLength,
                     gapsOff(options.gap) ? "" : ", gaps left out", s.totalRecordedLength);
    // Looks at all the segments held, not just those listed below, so the smoothing line mentions
    // a thinned track even when its segment falls past the limit.
    const bool thinnedSeen = std::any_of(s.segments.begin(), s.segments.end(),
                                         [](const SegmentSummary& g) { return g.route == RouteSource::thinned; });
    out += "  " + describeSmoothRule(options.smooth, thinnedSeen) + "\n";
    out += formatted("  grade over %g m and curve radius over %g m, both horizontal\n", options.gradeWindow, options.curveWindow);
    for (std::size_t i = 0; i < s.segments.size() && i < badLinesListed; ++i) out += describeSegment(s.segments[i], options);
    if (s.segmentCount > badLinesListed)
        out += formatted("  ... and %llu more\n", static_cast<unsigned long long>(s.segmentCount - badLinesListed));
    // The title is a temporary string that lives until the whole expression is done, so its
    // c_str() stays valid throughout the call. With the option unset the report says the check was
    // not made, rather than showing a count of 0 that would read as a pass.
    out += options.maxGrade ? listStretches(formatted("steeper than %g %%", *options.maxGrade).c_str(), s.steepStretches,
                                            s.steepStretchCount, " %")
                            : "grades not checked (--max-grade off)\n";
    out += options.minRadius ? listStretches(formatted("curves tighter than %g m", *options.minRadius).c_str(), s.tightStretches,
                                             s.tightStretchCount, " m")
                             : "curves not checked (--min-radius off)\n";
    return out;
}

constexpr double fairTrackFollowsWithin = 2;  // metres: records of a walk sway 0.3 m, of a real line's survey 1 m

namespace {

// Written as "not within" so that a NaN offset counts as astray, as an infinite one does. Exactly
// 2 m still follows, and a segment without a fit is never astray.
bool fairTrackAstray(const SegmentSummary& g) { return g.fit && !(g.fit->largestOffset <= fairTrackFollowsWithin); }

bool anyFairTrackAstray(const TrackSummary& s) { return std::any_of(s.segments.begin(), s.segments.end(), fairTrackAstray); }

}  // namespace

// Steep stretches, tight curves and gaps do not change the status; only bad lines, an empty
// recording or a fair track astray make it 1.
int exitStatus(const TrackSummary& s) {
    return s.badLines == 0 && s.records > 0 && !anyFairTrackAstray(s) ? 0 : 1;
}

std::string describeAttention(const TrackSummary& s, const TrackOptions& options, std::uint64_t firstBadLine,
                              const std::string& joinItems, bool joined) {
    // exitStatus also gives 1 for no records, so the two agree. Leaving here also means that
    // further down a status of 1 has just two causes left.
    if (s.records == 0) return "exit status 1 (nothing to check)\n";
    std::string items;
    if (s.badLines > 0)
        items += formatted(
            "  %s, the first at line %llu (listed at the top)\n",
            s.badLines == 1 ? "1 line that is not a record"
                            : formatted("%llu lines that are not records", static_cast<unsigned long long>(s.badLines)).c_str(),
            static_cast<unsigned long long>(firstBadLine));
    // The option is tested first because the text dereferences it; without a limit there is
    // nothing to be steeper than.
    if (options.maxGrade && s.steepStretchCount > 0)
        items += formatted("  %llu %s steeper than %g %% (listed above)\n", static_cast<unsigned long long>(s.steepStretchCount),
                           s.steepStretchCount == 1 ? "stretch" : "stretches", *options.maxGrade);
    if (options.minRadius && s.tightStretchCount > 0)
        items += formatted("  %s tighter than %g m (listed above)\n", counted(s.tightStretchCount, "curve").c_str(),
                           *options.minRadius);
    // When joined is set the gaps are not counted as an item; what there is to say of the joining
    // comes in joinItems.
    if (s.gapCount > 0 && !joined)
        items += formatted("  %s, so the track is %s (listed above)\n", counted(s.gapCount, "gap").c_str(),
                           counted(s.segmentCount, "segment").c_str());
    // A fair track that cannot follow its records is not the route: said, with the place.
    for (const SegmentSummary& g : s.segments)
        if (fairTrackAstray(g))
            items += formatted("  the fair track of segment %zu lies up to %s from its records (line %llu): its elements cannot "
                               "follow them there\n",
                               g.index, shortLength(g.fit->largestOffset).c_str(), static_cast<unsigned long long>(g.fit->largestAtLine));
    // Appended as it stands, so it must be empty or whole lines with their line ends. Any text in
    // it, even a lone line break, rules out "nothing needs your attention".
    items += joinItems;
    const int status = exitStatus(s);
    // Bad lines are named first when both causes hold; the astray fair track still has its own
    // item above.
    const char* meaning = status == 0 ? "every line is a record"
                          : s.badLines > 0     ? "some lines are not records"
                                               : "a fair track cannot follow its records";
    // The 0 can be written out: each cause of status 1 left at this point has added an item, so an
    // empty list implies success. The reverse does not hold: one steep stretch alone gives "needs
    // your attention" with "exit status 0 (every line is a record)".
    if (items.empty()) return formatted("nothing needs your attention; exit status 0 (%s)\n", meaning);
    return "needs your attention:\n" + items + formatted("exit status %d (%s)\n", status, meaning);
}
