// The drawing: the route from above over a grid in game coordinates, coloured by height,
// over the records in grey (with --fit, the fair track over it), with its segments, gaps,
// distance marks and flagged stretches, and a height profile and the curvature beneath. Its size is bounded by the canvas:
// a line is only drawn where it reaches a cell of the canvas not drawn before.
#pragma once

#include <memory>
#include <string>

#include "trackcheck/connection.h"
#include "trackcheck/track.h"

namespace drawing {
struct Layout;
struct Sketch;
}  // namespace drawing

class SvgDrawer : public TrackListener {
public:
    // summary: the first walk's, for the extent, the segments and the gaps.
    SvgDrawer(const std::string& title, const TrackSummary& summary, const TrackOptions& options);
    ~SvgDrawer() override;
    void badLine(std::uint64_t line, const std::string& problem) override;
    void segmentStart(std::size_t segment) override;
    void point(const TrackPoint& point) override;
    void routePoint(const TrackPoint& point) override;
    void fairPoint(const TrackPoint& point) override;
    // A connection --join laid between two segments, drawn over the track in a colour of its own.
    void addConnection(const std::vector<EndPoint>& points);
    void gap(const Gap& gap) override;
    void event(const TrackEvent& event) override;
    void cutRecord(const TrackPoint& point) override;
    std::string finish();

private:
    std::unique_ptr<const drawing::Layout> layout_;  // fixed from the first walk
    std::unique_ptr<drawing::Sketch> sketch_;        // what this walk gathers
};
