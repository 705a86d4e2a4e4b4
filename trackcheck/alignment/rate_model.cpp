// The piecewise model of a value whose rate is zero, constant or a linear ramp on each
// piece, its unknowns, and the walkers that evaluate it (and the plan on it) forward in s.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/model.h"

namespace alignment {

namespace {
constexpr double quadratureStep = 1;  // metres: Gauss-Legendre over each, exact to far below a millimetre
// The outer nodes of three-point Gauss-Legendre on [-1, 1]; step() maps them into its interval as
// (1 - node) / 2 and (1 + node) / 2, about 0.113 and 0.887 of the way along.
const double gaussNode = std::sqrt(0.6);

// The weights of a piece's start and end rate in the integral of its rate over its first t metres.
void weightsAt(Rate kind, double t, double length, double& fromWeight, double& toWeight) {
    // A zero piece keeps both weights at 0, and a constant piece never uses its end rate here.
    fromWeight = toWeight = 0;
    if (kind == Rate::constant) fromWeight = t;
    if (kind == Rate::ramp) {
        // The two weights add up to t. Halfway along a 100 m ramp, t = 50 gives 2500 / 200 = 12.5
        // to the end rate and 37.5 to the start rate. A ramp of no length puts all of t on its
        // start rate, which avoids dividing by zero.
        toWeight = length > 0 ? t * t / (2 * length) : 0;
        fromWeight = t - toWeight;
    }
}
}  // namespace

double RateModel::rateAt(std::size_t piece, double s) const {
    switch (kinds[piece]) {
    case Rate::zero: return 0;
    case Rate::constant: return fromRate[piece];
    case Rate::ramp: break;
    }
    const double length = bounds[piece + 1] - bounds[piece];
    // Outside the piece the rate stays at that of the nearer end. integralTo() has no such clamp,
    // so there a ramp goes on changing beyond its bounds.
    const double t = length > 0 ? std::clamp((s - bounds[piece]) / length, 0.0, 1.0) : 0.0;
    return fromRate[piece] + t * (toRate[piece] - fromRate[piece]);
}

double RateModel::integralTo(std::size_t piece, double s) const {
    double fromWeight, toWeight;
    weightsAt(kinds[piece], s - bounds[piece], bounds[piece + 1] - bounds[piece], fromWeight, toWeight);
    return fromWeight * fromRate[piece] + toWeight * toRate[piece];
}

Unknowns unknownsOf(const RateModel& model, bool fixedStart) {
    const std::size_t m = model.size();
    Unknowns u;
    // An index of -1 marks a rate that is not solved for. Index 0 belongs to the start value, so
    // rates are numbered from 1.
    u.from.assign(m, -1), u.to.assign(m, -1);
    int next = 1;
    // Constants are numbered before the ramps because a ramp may take its index from the piece
    // after it as well as the one before.
    for (std::size_t j = 0; j < m; ++j)
        if (model.kinds[j] == Rate::constant) u.from[j] = u.to[j] = next++;
    // A ramp's end takes its neighbour's rate; between two ramps, or at an end, a rate of its own.
    for (std::size_t j = 0; j < m; ++j) {
        if (model.kinds[j] != Rate::ramp) continue;
        if (j == 0) u.from[j] = fixedStart ? -1 : next++;
        else if (model.kinds[j - 1] == Rate::constant) u.from[j] = u.to[j - 1];
        else if (model.kinds[j - 1] == Rate::ramp) u.from[j] = u.to[j - 1];
        // Beside a zero piece the end stays at -1. For zero, ramp, constant, ramp, ramp: the
        // constant is 1, the first ramp runs from -1 to 1, the next from 1 to 2 and the last from
        // 2 to 3, so count is 4.
        if (j + 1 == m || model.kinds[j + 1] == Rate::ramp) u.to[j] = next++;
        else if (model.kinds[j + 1] == Rate::constant) u.to[j] = u.from[j + 1];
    }
    u.count = static_cast<std::size_t>(next);
    return u;
}

void applyUnknowns(RateModel& model, const Unknowns& u, const std::vector<double>& values) {
    model.startValue = values[0];
    for (std::size_t j = 0; j < model.size(); ++j) {
        // Rates with index -1 keep what the model already holds, apart from zero pieces, which are
        // set to 0 below.
        if (u.from[j] >= 0) model.fromRate[j] = values[static_cast<std::size_t>(u.from[j])];
        if (u.to[j] >= 0) model.toRate[j] = values[static_cast<std::size_t>(u.to[j])];
        if (model.kinds[j] == Rate::zero) model.fromRate[j] = model.toRate[j] = 0;
    }
    // Ramps beside a held piece take its rate, so that neighbours always meet.
    for (std::size_t j = 0; j < model.size(); ++j) {
        if (model.kinds[j] != Rate::ramp) continue;
        // This needs the loop above finished, since the neighbour after a ramp must have its new
        // rate too. Two adjoining ramps are left alone here: unknownsOf() gives them one shared
        // index where they meet.
        if (j > 0 && model.kinds[j - 1] != Rate::ramp) model.fromRate[j] = model.toRate[j - 1];
        if (j + 1 < model.size() && model.kinds[j + 1] != Rate::ramp) model.toRate[j] = model.fromRate[j + 1];
    }
}

std::vector<double> unknownValues(const RateModel& model, const Unknowns& u) {
    std::vector<double> values(u.count, 0);
    values[0] = model.startValue;
    for (std::size_t j = 0; j < model.size(); ++j) {
        // A rate shared by several pieces is written once for each, and the last one stands; they
        // agree as long as neighbouring rates meet.
        if (u.from[j] >= 0) values[static_cast<std::size_t>(u.from[j])] = model.fromRate[j];
        if (u.to[j] >= 0) values[static_cast<std::size_t>(u.to[j])] = model.toRate[j];
    }
    return values;
}

RateWalker::RateWalker(const RateModel& model, const Unknowns* unknowns)
    : model_(model), unknowns_(unknowns), s_(model.bounds.front()), valueAtStart_(model.startValue) {
    if (unknowns_) {
        cumulative_.assign(unknowns_->count, 0);
        // The value moves one for one with the start value, wherever it is read.
        cumulative_[0] = 1;
    }
}

// Folds the whole of the current piece into the running totals: weights of solved rates go to
// their coefficients, those of held rates into one known sum.
void RateWalker::nextPiece() {
    const std::size_t j = piece_;
    const double end = model_.bounds[j + 1];
    valueAtStart_ += model_.integralTo(j, end);
    if (unknowns_) {
        double fromWeight, toWeight;
        weightsAt(model_.kinds[j], end - model_.bounds[j], end - model_.bounds[j], fromWeight, toWeight);
        if (unknowns_->from[j] >= 0) cumulative_[static_cast<std::size_t>(unknowns_->from[j])] += fromWeight;
        else heldAtStart_ += fromWeight * model_.fromRate[j];
        if (unknowns_->to[j] >= 0) cumulative_[static_cast<std::size_t>(unknowns_->to[j])] += toWeight;
        else heldAtStart_ += toWeight * model_.toRate[j];
    }
    ++piece_;
}

// Moves forward only, as closed pieces are not reopened. A place exactly on a bound belongs to the
// later piece, and the last piece carries on past its end.
void RateWalker::advance(double s) {
    while (piece_ + 1 < model_.size() && s >= model_.bounds[piece_ + 1]) nextPiece();
    s_ = s;
}

double RateWalker::value() const { return valueAtStart_ + model_.integralTo(piece_, s_); }

// Writes the value at the current place as coefficients times unknowns, plus held. It needs the
// walker to have been built with unknowns. Thirty metres into a first, constant piece with index
// 1, the coefficients are 1 for the start value and 30 for the rate.
void RateWalker::row(std::vector<double>& coefficients, double& held) const {
    coefficients = cumulative_;
    held = heldAtStart_;
    const std::size_t j = piece_;
    double fromWeight, toWeight;
    weightsAt(model_.kinds[j], s_ - model_.bounds[j], model_.bounds[j + 1] - model_.bounds[j], fromWeight, toWeight);
    if (unknowns_->from[j] >= 0) coefficients[static_cast<std::size_t>(unknowns_->from[j])] += fromWeight;
    else held += fromWeight * model_.fromRate[j];
    if (unknowns_->to[j] >= 0) coefficients[static_cast<std::size_t>(unknowns_->to[j])] += toWeight;
    else held += toWeight * model_.toRate[j];
}

PlanWalker::PlanWalker(const Plan& plan, const Unknowns* unknowns)
    : plan_(plan), unknowns_(unknowns), heading_(plan.heading, nullptr), s_(plan.heading.bounds.front()), x_(plan.x0),
      y_(plan.y0), pieceX_(plan.x0), pieceY_(plan.y0) {
    if (unknowns_) {
        gx_.assign(unknowns_->count, 0), gy_.assign(unknowns_->count, 0);
        cumulative_.assign(unknowns_->count, 0);
        cumulative_[0] = 1;
    }
}

// The interval must lie within the current piece, because the moments use distances from that
// piece's start. The nodes are visited in ascending order, as the heading walker cannot go back.
void PlanWalker::step(double to) {
    const double h = to - s_;
    if (!(h > 0)) return;
    const double nodes[3] = {s_ + h * (1 - gaussNode) / 2, s_ + h / 2, s_ + h * (1 + gaussNode) / 2};
    const double weights[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    const RateModel& model = plan_.heading;
    const double start = model.bounds[piece_];
    for (int k = 0; k < 3; ++k) {
        heading_.advance(nodes[k]);
        const double theta = heading_.value(), c = std::cos(theta), sn = std::sin(theta), w = weights[k] * h;
        x_ += w * c, y_ += w * sn;
        if (unknowns_) {
            // Moments of the normal (-sin, cos) with t and t squared, from which positionRow()
            // builds the derivatives for the piece's own rates.
            const double t = nodes[k] - start;
            m1x_ -= w * sn * t, m1y_ += w * c * t;
            m2x_ -= w * sn * t * t, m2y_ += w * c * t * t;
        }
    }
    s_ = to;
    heading_.advance(to);
}

void PlanWalker::positionRow(std::vector<double>& dx, std::vector<double>& dy) const {
    const std::size_t j = piece_;
    const double px = -(y_ - pieceY_), py = x_ - pieceX_;  // the integral of the normal over the piece so far
    dx.resize(gx_.size()), dy.resize(gy_.size());
    // Position at the piece's start, plus the heading's change there swinging everything travelled
    // since.
    for (std::size_t u = 0; u < gx_.size(); ++u) dx[u] = gx_[u] + cumulative_[u] * px, dy[u] = gy_[u] + cumulative_[u] * py;
    const RateModel& model = plan_.heading;
    const double length = model.bounds[j + 1] - model.bounds[j];
    const int from = unknowns_->from[j], to = unknowns_->to[j];
    if (model.kinds[j] == Rate::constant && from >= 0) {
        dx[static_cast<std::size_t>(from)] += m1x_, dy[static_cast<std::size_t>(from)] += m1y_;
    } else if (model.kinds[j] == Rate::ramp && length > 0) {
        // The heading changes with the start rate by t - t^2 / 2l and with the end rate by t^2 /
        // 2l, hence these mixes of the two moments.
        if (from >= 0) dx[static_cast<std::size_t>(from)] += m1x_ - m2x_ / (2 * length), dy[static_cast<std::size_t>(from)] += m1y_ - m2y_ / (2 * length);
        if (to >= 0) dx[static_cast<std::size_t>(to)] += m2x_ / (2 * length), dy[static_cast<std::size_t>(to)] += m2y_ / (2 * length);
    }
}

void PlanWalker::closePiece() {
    const std::size_t j = piece_;
    if (unknowns_) {
        // Must come before the updates below: it reads the coefficients, moments and position as
        // they stood for this piece. Using gx_ and gy_ as both input and output works because each
        // entry is read before it is overwritten.
        positionRow(gx_, gy_);
        const RateModel& model = plan_.heading;
        const double length = model.bounds[j + 1] - model.bounds[j];
        double fromWeight, toWeight;
        weightsAt(model.kinds[j], length, length, fromWeight, toWeight);
        if (unknowns_->from[j] >= 0) cumulative_[static_cast<std::size_t>(unknowns_->from[j])] += fromWeight;
        if (unknowns_->to[j] >= 0) cumulative_[static_cast<std::size_t>(unknowns_->to[j])] += toWeight;
    }
    m1x_ = m1y_ = m2x_ = m2y_ = 0;
    pieceX_ = x_, pieceY_ = y_;
    ++piece_;
}

void PlanWalker::advance(double s) {
    const RateModel& model = plan_.heading;
    while (s_ < s) {
        const bool last = piece_ + 1 >= model.size();
        // Steps stop at each piece's bound, so no quadrature interval straddles a change of rate
        // law.
        const double end = last ? s : std::min(s, model.bounds[piece_ + 1]);
        while (s_ < end) step(std::min(end, s_ + quadratureStep));
        if (!last && s_ >= model.bounds[piece_ + 1]) closePiece();
    }
    // A piece of no length starting exactly at s is still open after the loop, and is closed here.
    if (piece_ + 1 < model.size() && s_ >= model.bounds[piece_ + 1]) closePiece();
}

}  // namespace alignment
