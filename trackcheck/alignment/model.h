// The alignment's inner parts: the diagram (the route every metre with its heading), the
// segmentation into pieces, and the piecewise model that both the plan and the heights use:
// a value (heading, or height) whose rate of change (curvature, or grade) is zero, constant
// or a linear ramp on each piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trackcheck/alignment/alignment.h"

namespace alignment {

constexpr double sampleStep = 1;  // metres between the diagram's samples

struct Diagram {
    std::vector<double> s, x, y, z, heading;  // heading unwrapped, from chords across each sample
    std::vector<std::uint64_t> lines;
    std::size_t size() const { return s.size(); }
};

// Empty where the route is too sparse for a sample a metre (only on hostile files).
Diagram makeDiagram(const std::vector<RoutePoint>& route);

// The noise of values sampled every metre, from the median of their second differences
// over `lag` samples, which a straight or an arc leaves alone.
double noiseOf(const std::vector<double>& values, std::size_t lag);

// A stretch of samples [from, to] and the degree of the polynomial that fits it best.
struct Piece {
    std::size_t from, to;
    int degree;
};

// The segmentation of values[0..n) into pieces of polynomials of degree minDegree to 2,
// each at least `shortest` samples long, breaks on every `stride`th sample: the cheapest
// sum of squared errors over noise^2 plus a penalty per piece and per coefficient, found
// by dynamic programming with pruning (PELT); linear in n, each piece at most `longest`.
std::vector<Piece> segmentPieces(const std::vector<double>& values, double noise, int minDegree, std::size_t stride,
                                 std::size_t shortest, std::size_t longest, double penalty);

enum class Rate { zero, constant, ramp };

// f(s) = startValue + the integral of the rate from bounds[0] to s.
struct RateModel {
    std::vector<double> bounds;  // piece ends, one more than the pieces
    std::vector<Rate> kinds;
    std::vector<double> fromRate, toRate;  // each piece's rate at its ends
    double startValue = 0;
    std::size_t size() const { return kinds.size(); }
    double rateAt(std::size_t piece, double s) const;
    double integralTo(std::size_t piece, double s) const;  // from the piece's start
};

// Which rates are free: a constant piece has one unknown, a ramp takes the rate of a
// constant or zero neighbour and has its own where it meets another ramp or an end
// (not the start, with fixedStart). Unknown 0 is the start value.
struct Unknowns {
    std::vector<int> from, to;  // per piece, -1 where the rate is held as it is
    std::size_t count = 1;
};
Unknowns unknownsOf(const RateModel& model, bool fixedStart);
void applyUnknowns(RateModel& model, const Unknowns& unknowns, const std::vector<double>& values);
std::vector<double> unknownValues(const RateModel& model, const Unknowns& unknowns);

// Walks a model forward in s: the value, the rate, and each unknown's coefficient in the value.
class RateWalker {
public:
    RateWalker(const RateModel& model, const Unknowns* unknowns);
    void advance(double s);  // s never less than the last
    std::size_t piece() const { return piece_; }
    double value() const;
    double rate() const { return model_.rateAt(piece_, s_); }
    // The value's coefficient for each unknown (index 0: the start value), and what the held rates add.
    void row(std::vector<double>& coefficients, double& held) const;

private:
    void nextPiece();
    const RateModel& model_;
    const Unknowns* unknowns_;
    std::size_t piece_ = 0;
    double s_, valueAtStart_;
    std::vector<double> cumulative_;  // coefficients at the piece's start
    double heldAtStart_ = 0;
};

// The plan: a start point and heading, the curvature a RateModel of the heading.
struct Plan {
    double x0 = 0, y0 = 0;
    RateModel heading;
};

// Walks the plan forward, integrating the position by Gauss-Legendre quadrature, and with
// it what the Jacobian of the position needs: the normal's moments within each piece.
class PlanWalker {
public:
    explicit PlanWalker(const Plan& plan, const Unknowns* unknowns = nullptr);
    void advance(double s);
    double x() const { return x_; }
    double y() const { return y_; }
    double heading() const { return heading_.value(); }
    double curvature() const { return heading_.rate(); }
    // d(x, y)/d(unknown) for each heading unknown (index 0: the start heading), 2 per unknown.
    void positionRow(std::vector<double>& dx, std::vector<double>& dy) const;

private:
    void step(double to);
    void closePiece();
    const Plan& plan_;
    const Unknowns* unknowns_;
    RateWalker heading_;
    double s_, x_, y_;
    std::size_t piece_ = 0;
    double pieceX_, pieceY_, m1x_ = 0, m1y_ = 0, m2x_ = 0, m2y_ = 0;  // moments of the normal within the piece
    std::vector<double> gx_, gy_;        // the Jacobian at the piece's start
    std::vector<double> cumulative_;     // the heading's coefficients at the piece's start
};

// The plan fitted to the diagram's positions over samples [from, to] with its pieces'
// bounds fixed: least squares on the headings first, then Gauss-Newton on the distances
// of the positions from the plan, blurred as the centre line is. With fixedStart the
// plan's start point, heading and (on a ramp) curvature are kept; the samples near the
// route's start (unless fixedStart) and end (with routeEnd) count for less. Returns the worst distance
// and where (the sample).
struct FitResult {
    double worst = 0;
    std::size_t worstSample = 0;
    double squaredError = 0;  // the sum over the samples, weighted as fitted
};
FitResult fitPlan(Plan& plan, const Diagram& d, const std::vector<double>& s, std::size_t from, std::size_t to,
                  double blurVariance, bool fixedStart, const std::vector<bool>* heldRates = nullptr, bool routeEnd = true);

// The model's unknowns by least squares on values v at samples [from, to], each at s.
void fitValues(RateModel& model, const std::vector<double>& v, const std::vector<double>& s, std::size_t from, std::size_t to,
               bool fixedStart);

// The pieces' lengths seen through the blur of a centre line (and of the diagram's chords):
// a ramp of length L looks sqrt(L^2 + 12 variance) long.
double unblurredLength(double seen, double variance);

}  // namespace alignment
