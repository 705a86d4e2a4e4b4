// The centre line of a walked or driven segment: the route the player meant, with the
// walker's sway and the tick noise taken out. Works by distance along the track, never by
// tick, so that a walk and a drive are treated alike.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "trackcheck/point.h"

// How it is found, in three steps (the README draws them):
// 1. Each record is placed at its distance along the track, measured in chords of at least
//    a cell so that the tick noise adds nothing to it, and averaged into cells a twentieth
//    of the scale long. Empty cells are filled in between their neighbours.
// 2. The cells are smoothed by three passes of a moving average 0.75 scale wide, which
//    leaves under 3 % of any wander shorter than the scale, and pulls an arc of radius R
//    in by a share of about 14 (scale / 10 m)^2 / R^2 of its radius.
// 3. At each end the cells are continued past the end along a quadratic fitted to the last
//    three scales, with the residuals mirrored, so the ends keep their place and curve.
class CentreLine {
public:
    explicit CentreLine(double scale);
    // How far inside an arc of curvature k the centre line lies, as a multiple of k: half the
    // variance of its smoothing along the track (cells and moving averages), in square metres.
    static double pullIn(double scale);
    void add(const TrackPoint& point);
    // The centre line from the first record to the last, in order; each point carries the
    // line of the record it stands for. Clears what was added.
    void finish(const std::function<void(const TrackPoint&)>& visit);

    // Cells kept at most; past this the cells are merged in pairs, so that memory stays
    // bounded whatever the segment's length.
    static constexpr std::size_t cellsAtMost = std::size_t{1} << 19;

private:
    struct Cell {
        double sumX, sumY, sumZ, sumAlong;
        std::int64_t index;   // floor(distance / cell length)
        std::uint64_t line;   // the first record's in the cell
        std::uint32_t count;
        bool runStart;        // after a step too long to smooth across
    };
    // A stretch smoothed on its own: the records between two steps too long to smooth across.
    struct Run {
        double from, to;  // distance of its first and last record
        std::uint64_t lastLine;
    };
    void coarsen();
    static void meanOf(const Cell& cell, double out[4]);
    void resampleCells(std::size_t firstCell, std::size_t endCell, std::size_t pad, std::vector<double> (&values)[3]) const;
    void smoothRun(std::size_t firstCell, std::size_t endCell, const Run& run,
                   const std::function<void(const TrackPoint&)>& visit);

    const double scale_;
    double cell_, chord_;
    std::vector<Cell> cells_;
    std::uint64_t denseCells_ = 0;  // the cells the runs span, filled or not
    std::vector<Run> runs_;
    bool any_ = false;
    TrackPoint origin_{}, anchor_{}, last_{};
    double anchorAlong_ = 0;
};
