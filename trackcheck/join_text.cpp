// The joins as the report lists them and as the JSON gives them.
#include <cmath>

#include <nlohmann/json.hpp>

#include "trackcheck/join.h"
#include "trackcheck/text.h"

// Turns the finished joins into text for the report, warnings for its closing word, and JSON. The
// report and the warnings both number the joins from 1 in list order, so a warning's "listed
// above" finds its line by that number. The JSON functions return complete arrays as text, to be
// set into a larger document as they are.
std::string joinedSegmentName(std::size_t segment, bool reversed) {
    return formatted("segment %zu%s", segment, reversed ? " (turned round)" : "");
}

std::string describeJoins(const JoinResult& result) {
    std::string out = formatted("joined into one track (--join), from %s:\n",
                                joinedSegmentName(result.firstSegment, result.firstReversed).c_str());
    for (std::size_t i = 0; i < result.joins.size(); ++i) {
        const JoinRecord& j = result.joins[i];
        std::string what;
        // Trimming is tested first: a join with metres trimmed is told as an overlap whatever its
        // length says. Only then does a length above 0 mean a connection, and with neither the
        // ends meet.
        if (j.trimmed > 0)
            what = formatted("it began on ground already recorded: %.1f m trimmed from its start, no connection", j.trimmed);
        else if (j.length > 0)
            what = formatted("a connection of %.1f m, tightest %s, grade %.1f %%", j.length,
                             std::isinf(j.tightestRadius) ? "straight" : formatted("R %.1f m", j.tightestRadius).c_str(),
                             j.grade);
        else
            what = "the ends meet, no connection";
        // A segment that began behind the last end overlaps it: the ends lie apart, but no gap is between them.
        out += formatted(j.trimmed > 0 ? "  join %zu: segment %zu to %s, their ends %.1f m apart: %s\n"
                                       : "  join %zu: segment %zu to %s, a gap of %.1f m: %s\n",
                         i + 1, j.fromSegment, joinedSegmentName(j.toSegment, j.reversed).c_str(), j.gap, what.c_str());
    }
    // Adds nothing for an empty list. At most 50 numbers are written out: 53 segments give the
    // first 50 and "and 3 more".
    auto listed = [&](const std::vector<std::size_t>& segments, const char* why) {
        if (segments.empty()) return;
        std::string list;
        for (std::size_t i = 0; i < segments.size() && i < 50; ++i) list += (i ? ", " : "") + std::to_string(segments[i]);
        if (segments.size() > 50) list += formatted(" and %zu more", segments.size() - 50);
        out += formatted("  left out of the joined track (%s): %s %s\n", why, segments.size() == 1 ? "segment" : "segments",
                         list.c_str());
    };
    listed(result.leftOut, "not in --join");
    listed(result.walkedBack, "walked back; name it in --join to keep it");
    return out;
}

// Returns an empty string when no flag is set or no connection goes past one. Both comparisons are
// strict, so a figure equal to its limit is not reported.
std::string describeJoinAttention(const JoinResult& result, const TrackOptions& options) {
    std::string out;
    for (std::size_t i = 0; i < result.joins.size(); ++i) {
        const JoinRecord& j = result.joins[i];
        // The grade is signed, and its size is what counts: with a limit of 8, a fall of -9.5 is
        // reported as 9.5 % steep.
        if (options.maxGrade && std::fabs(j.grade) > *options.maxGrade)
            out += formatted("  join %zu: its connection is %.1f %% steep, steeper than %g %% (a fall or a climb between the "
                             "sessions? listed above)\n", i + 1, std::fabs(j.grade), *options.maxGrade);
        // Joins without a connection are passed over by their length of 0; a straight one has an
        // infinite radius, which is below no limit.
        if (options.minRadius && j.length > 0 && j.tightestRadius < *options.minRadius)
            out += formatted("  join %zu: its connection curves at R %.1f m, tighter than %g m (listed above)\n", i + 1,
                             j.tightestRadius, *options.minRadius);
    }
    return out;
}

std::string joinsJson(const JoinResult& result) {
    using Json = nlohmann::ordered_json;
    // A straight connection's radius is infinite, which JSON cannot hold, so it becomes null.
    auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    Json list = Json::array();
    for (const JoinRecord& j : result.joins)
        list.push_back({{"fromSegment", j.fromSegment}, {"toSegment", j.toSegment}, {"reversed", j.reversed},
                        {"gap", number(j.gap)}, {"trimmed", number(j.trimmed)}, {"length", number(j.length)},
                        {"tightestRadius", number(j.tightestRadius)}, {"grade", number(j.grade)}});
    return list.dump();
}

// The names are made valid UTF-8 first because a plain dump throws on bytes that are not.
std::string filesJson(const std::vector<std::string>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& file : files) list.push_back(validUtf8(file));
    return list.dump();
}
