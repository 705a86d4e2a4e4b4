// Gauss-Newton (damped) on the samples' distances from the elements; each element's own start
// keeps the normal equations banded, so the work is linear in the samples whatever the length.
#include "trackcheck/alignment/plan_fit.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/numeric.h"

namespace {

constexpr double gaussNode = 0.7745966692414834;  // sqrt(3/5)
constexpr double longestStep = 16;                // metres integrated at a time, at most
constexpr double stepTurn = 0.2;                  // radians: and the heading turns at most this in one
constexpr double shortestStep = 1;                // metres: but never less, so a wild trial curvature costs no more
constexpr double looseJoin = 1e4;  // the elements meet: a centimetre weighs as a metre of offset, while far from the answer
constexpr double endWeight = 1;
constexpr double closedFormCurvature = 1e-5;  // 1/m: arcs at least this tight are laid in closed form
constexpr std::size_t longFit = 20000;  // samples: past this a fit stops once a step gains under 0.01 %
constexpr double shortestLength = 0.5;            // metres: an element is kept at least this long while fitting
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Where the fitted values of one element sit in the unknowns.
struct Unknowns {
    std::size_t pose;        // x, y, heading, length
    std::size_t from, to;    // curvature at each end, or none for zero
};

class PlanProblem {
public:
    PlanProblem(std::vector<PlanElement> elements, const std::vector<PlanSample>& samples, double pullIn, const PlanEnds& ends)
        : elements_(std::move(elements)), samples_(samples), pullIn_(pullIn), ends_(ends) {
        allocate();
        // No element is longer than twice the samples' own path: a wilder trial would cost a
        // walk of its whole length at every measure.
        double path = 0;
        for (std::size_t j = 1; j < samples_.size(); ++j) path += std::hypot(samples_[j].x - samples_[j - 1].x, samples_[j].y - samples_[j - 1].y);
        longestLength_ = 2 * path + 100;
    }

    void place(const std::vector<double>& along) {
        elementOf_.assign(samples_.size(), 0);
        t_.assign(samples_.size(), 0);
        double start = 0;
        std::size_t e = 0;
        for (std::size_t j = 0; j < samples_.size(); ++j) {
            while (e + 1 < elements_.size() && along[j] >= start + elements_[e].length) start += elements_[e++].length;
            elementOf_[j] = e;
            t_[j] = std::clamp(along[j] - start, 0.0, elements_[e].length);
        }
    }

    // One pass over the samples: the squared error, and the normal equations if asked.
    double pass(BandedNormalEquations* normal, std::vector<double>* slide = nullptr, std::vector<double>* offsets = nullptr) {
        double cost = 0;
        std::size_t j = 0;
        for (std::size_t e = 0; e < elements_.size(); ++e) {
            const PlanElement& el = elements_[e];
            ElementWalk walk(el);
            for (; j < samples_.size() && elementOf_[j] == e; ++j) {
                const Along& a = walk.to(t_[j]);
                const double tx = a.cosHeading, ty = a.sinHeading, nx = -ty, ny = tx;
                const double dx = samples_[j].x - a.x, dy = samples_[j].y - a.y;
                const double t = t_[j], l = el.length;
                const double r = nx * dx + ny * dy - pullIn_ * el.curvatureAt(t);
                cost += r * r;
                if (slide) (*slide)[j] = tx * dx + ty * dy;
                if (offsets) (*offsets)[j] = r;
                if (normal) {
                    const double rise = el.toCurvature - el.fromCurvature;
                    const double d[6] = {nx, ny, nx * -(a.y - el.y) + ny * (a.x - el.x),
                                         nx * a.dLength[0] + ny * a.dLength[1] - pullIn_ * rise * t / (l * l),
                                         nx * a.dFrom[0] + ny * a.dFrom[1] + pullIn_ * (1 - t / l),
                                         nx * a.dTo[0] + ny * a.dTo[1] + pullIn_ * t / l};
                    addRow(*normal, e, d, r, 1);
                }
            }
            if (e + 1 < elements_.size()) cost += join(walk, e, normal);
            else if (ends_.endHeld) cost += heldEnd(walk, e, normal);
            else cost += endAt(walk, e, ends_.end, normal);
        }
        const PlanElement& first = elements_.front();
        if (ends_.startHeld) return cost + heldStart(normal);
        const double tx = std::cos(first.heading), ty = std::sin(first.heading);
        const double along = tx * (ends_.start.x - first.x) + ty * (ends_.start.y - first.y);
        if (normal) {
            const double d[6] = {tx, ty, 0, 0, 0, 0};
            addRow(*normal, 0, d, along, endWeight);
        }
        return cost + endWeight * along * along;
    }

    std::size_t unknowns() const { return count_; }
    static constexpr std::size_t band = 20;

    std::vector<double> values() const {
        std::vector<double> x(count_, 0);
        for (std::size_t e = 0; e < elements_.size(); ++e) {
            const PlanElement& el = elements_[e];
            const Unknowns& u = unknowns_[e];
            x[u.pose] = el.x, x[u.pose + 1] = el.y, x[u.pose + 2] = el.heading, x[u.pose + 3] = el.length;
            if (u.from != none) x[u.from] = el.fromCurvature;
            if (u.to != none) x[u.to] = el.toCurvature;
        }
        return x;
    }
    void set(const std::vector<double>& x) {
        for (std::size_t e = 0; e < elements_.size(); ++e) {
            PlanElement& el = elements_[e];
            const Unknowns& u = unknowns_[e];
            el.x = x[u.pose], el.y = x[u.pose + 1], el.heading = x[u.pose + 2];
            el.length = std::clamp(x[u.pose + 3], shortestLength, longestLength_);
            // Without an unknown of its own an end is a straight's zero, or a held arc's curvature.
            el.fromCurvature = u.from != none ? x[u.from] : heldBeside(e, true);
            el.toCurvature = u.to != none ? x[u.to] : heldBeside(e, false);
        }
    }
    // Each sample slid along the track to across from where it lies, onto the next element if need be.
    void slide(const std::vector<double>& by) {
        for (std::size_t j = 0; j < samples_.size(); ++j) {
            std::size_t e = elementOf_[j];
            double t = t_[j] + std::clamp(by[j], -5.0, 5.0);
            while (t > elements_[e].length && e + 1 < elements_.size()) t -= elements_[e++].length;
            while (t < 0 && e > 0) t += elements_[--e].length;
            if (j > 0 && (e < elementOf_[j - 1] || (e == elementOf_[j - 1] && t < t_[j - 1]))) e = elementOf_[j - 1], t = t_[j - 1];
            elementOf_[j] = e;
            t_[j] = std::clamp(t, 0.0, elements_[e].length);
        }
    }

    std::vector<PlanElement> elements_;
    std::vector<std::size_t> elementOf_;
    std::vector<double> t_;

private:
    void allocate() {
        unknowns_.assign(elements_.size(), {});
        count_ = 0;
        std::size_t pendingArc = none;  // an arc's curvature, allocated by the transition before it
        for (std::size_t e = 0; e < elements_.size(); ++e) {
            Unknowns& u = unknowns_[e];
            u.pose = count_;
            count_ += 4;
            const Element::Type type = elements_[e].type;
            const bool last = e + 1 == elements_.size();
            if (type == Element::straight) {
                u.from = u.to = none;
            } else if (type == Element::arc) {
                u.from = u.to = elements_[e].held ? none : pendingArc != none ? pendingArc : count_++;
            } else {
                if (e == 0) u.from = ends_.startTied ? none : count_++;
                else u.from = unknowns_[e - 1].to;  // none after a straight
                if (last) {
                    u.to = ends_.endTied ? none : count_++;
                } else {
                    const Element::Type next = elements_[e + 1].type;
                    u.to = next == Element::straight || elements_[e + 1].held ? none : count_++;
                }
            }
            pendingArc = type == Element::transition && !last && elements_[e + 1].type == Element::arc ? u.to : none;
        }
    }

    double heldBeside(std::size_t e, bool before) const {
        const PlanElement& el = elements_[e];
        if (el.held) return el.fromCurvature;
        if (el.type != Element::transition) return 0;
        const bool inside = before ? e > 0 : e + 1 < elements_.size();
        if (!inside) return before ? (ends_.startTied ? ends_.startCurvature : 0) : (ends_.endTied ? ends_.endCurvature : 0);
        const PlanElement& beside = elements_[before ? e - 1 : e + 1];
        return beside.held ? beside.fromCurvature : 0;
    }

    void addRow(BandedNormalEquations& normal, std::size_t e, const double* d, double value, double weight) {
        const Unknowns& u = unknowns_[e];
        std::size_t index[6];
        double derivative[6];
        std::size_t count = 0;
        for (std::size_t k = 0; k < 4; ++k) index[count] = u.pose + k, derivative[count++] = d[k];
        if (u.from != none) index[count] = u.from, derivative[count++] = d[4];
        if (u.to != none) index[count] = u.to, derivative[count++] = d[5];
        normal.add(index, derivative, count, value, weight);
    }

    // The last element ends across from the last sample.
    double endAt(ElementWalk& walk, std::size_t e, const PlanSample& last, BandedNormalEquations* normal) {
        const PlanElement& el = elements_[e];
        const Along& a = walk.to(el.length);
        const double tx = a.cosHeading, ty = a.sinHeading;
        const double along = tx * (last.x - a.x) + ty * (last.y - a.y);
        if (normal) {
            const double d[6] = {tx, ty, tx * -(a.y - el.y) + ty * (a.x - el.x), tx * (a.dLength[0] + tx) + ty * (a.dLength[1] + ty),
                                 tx * a.dFrom[0] + ty * a.dFrom[1], tx * a.dTo[0] + ty * a.dTo[1]};
            addRow(*normal, e, d, along, endWeight);
        }
        return endWeight * along * along;
    }

    // The first element's start against the pose it is held at.
    double heldStart(BandedNormalEquations* normal) {
        const PlanElement& first = elements_.front();
        const double gap[3] = {first.x - ends_.start.x, first.y - ends_.start.y, wrapAngle(first.heading - ends_.startHeading)};
        for (std::size_t c = 0; normal && c < 3; ++c) {
            const std::size_t index = unknowns_[0].pose + c;
            const double derivative = 1;
            normal->add(&index, &derivative, 1, -gap[c], joinWeight_);
        }
        return joinWeight_ * (gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
    }

    // The last element's end against the pose it is held at.
    double heldEnd(ElementWalk& walk, std::size_t e, BandedNormalEquations* normal) {
        const PlanElement target{Element::straight, ends_.end.x, ends_.end.y, ends_.endHeading, 0, 0, 0};
        return join(walk, e, normal, target, false);
    }

    double join(ElementWalk& walk, std::size_t e, BandedNormalEquations* normal) { return join(walk, e, normal, elements_[e + 1], true); }

    // Where element e ends against where `next` starts: position and heading; `next` is e + 1,
    // or a pose held where that is not fitted.
    double join(ElementWalk& walk, std::size_t e, BandedNormalEquations* normal, const PlanElement& next, bool nextFitted) {
        const PlanElement& el = elements_[e];
        const Along& a = walk.to(el.length);
        const double gap[3] = {a.x - next.x, a.y - next.y, wrapAngle(a.heading - next.heading)};
        if (normal) {
            const Unknowns& u = unknowns_[e];
            const double tx = a.cosHeading, ty = a.sinHeading, l = el.length;
            // Rates of the end's x, y and heading with x, y, heading, length, from and to curvature.
            const double rates[3][6] = {
                {1, 0, -(a.y - el.y), tx + a.dLength[0], a.dFrom[0], a.dTo[0]},
                {0, 1, a.x - el.x, ty + a.dLength[1], a.dFrom[1], a.dTo[1]},
                {0, 0, 1, (el.fromCurvature + el.toCurvature) / 2, l / 2, l / 2}};
            for (int c = 0; c < 3; ++c) {
                std::size_t index[9];
                double derivative[9];
                std::size_t count = 0;
                for (std::size_t k = 0; k < 4; ++k) index[count] = u.pose + k, derivative[count++] = rates[c][k];
                if (u.from != none) index[count] = u.from, derivative[count++] = rates[c][4];
                if (u.to != none) index[count] = u.to, derivative[count++] = rates[c][5];
                if (nextFitted) index[count] = unknowns_[e + 1].pose + static_cast<std::size_t>(c), derivative[count++] = -1;
                normal->add(index, derivative, count, -gap[c], joinWeight_);
            }
        }
        return joinWeight_ * (gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
    }

    const std::vector<PlanSample>& samples_;
    double longestLength_ = 0;
    double pullIn_;
    PlanEnds ends_;

public:
    double joinWeight_ = looseJoin;
    std::vector<Unknowns> unknowns_;
    std::size_t count_ = 0;
};

}  // namespace

ElementWalk::ElementWalk(const PlanElement& e)
    : e_(e), at_{e.x, e.y, e.heading, 0, 0, {0, 0}, {0, 0}, {0, 0}}, cosStart_(std::cos(e.heading)), sinStart_(std::sin(e.heading)),
      halfOverLength_(e.length > 0 ? 0.5 / e.length : 0), riseOverTwoLength_((e.toCurvature - e.fromCurvature) * halfOverLength_) {
    at_.cosHeading = cosStart_, at_.sinHeading = sinStart_;
}

namespace {

// cos and sin of a + d from those of a: by their series where d is small (to 1e-13 within
// smallTurn), which costs a fraction of a sine and cosine, else in full.
constexpr double smallTurn = 0.25;
inline void turned(double c0, double s0, double d, double& c, double& s) {
    double cd, sd;
    if (std::fabs(d) <= smallTurn) {
        const double d2 = d * d;
        cd = 1 - d2 / 2 * (1 - d2 / 12 * (1 - d2 / 30 * (1 - d2 / 56 * (1 - d2 / 90))));
        sd = d * (1 - d2 / 6 * (1 - d2 / 20 * (1 - d2 / 42 * (1 - d2 / 72 * (1 - d2 / 110)))));
    } else {
        cd = std::cos(d), sd = std::sin(d);
    }
    c = c0 * cd - s0 * sd, s = s0 * cd + c0 * sd;
}

}  // namespace

const Along& ElementWalk::to(double t) {
    const double k = e_.fromCurvature;
    if (k == e_.toCurvature && std::fabs(k) >= closedFormCurvature) {
        // An arc, in closed form: the point, and the rate with its curvature (both ends are one
        // unknown, so their rates go together, in dFrom). The heading turns from the last place asked.
        const double c0 = cosStart_, s0 = sinStart_, r = 1 / k;
        double c, s;
        turned(at_.cosHeading, at_.sinHeading, k * (t - t_), c, s);
        const double sx = (s - s0) * r, sy = (c0 - c) * r;
        at_.x = e_.x + sx, at_.y = e_.y + sy;
        at_.dFrom[0] = (t * c - sx) * r, at_.dFrom[1] = (t * s - sy) * r;
        at_.dTo[0] = at_.dTo[1] = at_.dLength[0] = at_.dLength[1] = 0;
        at_.heading = e_.heading + k * t;
        at_.cosHeading = c, at_.sinHeading = s;
        t_ = t;
        return at_;
    }
    if (e_.fromCurvature == 0 && e_.toCurvature == 0) {
        // A straight (or a transition whose ends are both straight for now): the heading holds,
        // and the rates with the curvatures are those of a bend about each point behind.
        if (t > t_) {
            const double c = cosStart_, s = sinStart_, l = e_.length;
            auto moments = [&](double u, double& from, double& to) {
                from = u * u / 2 - u * u * u / (6 * l), to = u * u * u / (6 * l);
            };
            double fromA, toA, fromB, toB;
            moments(t_, fromA, toA), moments(t, fromB, toB);
            at_.x += (t - t_) * c, at_.y += (t - t_) * s;
            at_.dFrom[0] -= (fromB - fromA) * s, at_.dFrom[1] += (fromB - fromA) * c;
            at_.dTo[0] -= (toB - toA) * s, at_.dTo[1] += (toB - toA) * c;
            t_ = t;
        }
        at_.heading = e_.heading;
        return at_;
    }
    // A transition: three-point Gauss-Legendre, in steps over which the heading turns at most
    // stepTurn (so a step errs by under 1e-10 of its length), each node's heading turned from the
    // step's start.
    const double from = e_.fromCurvature, bend = riseOverTwoLength_, half = halfOverLength_, lengthScale = -2 * bend * half;
    const double step = std::clamp(stepTurn / std::max(std::fabs(from), std::fabs(e_.toCurvature)), shortestStep, longestStep);
    while (t_ < t) {
        const double q = std::min(t, t_ + step), h = q - t_;
        const double c0 = at_.cosHeading, s0 = at_.sinHeading;
        static const double nodes[3] = {-gaussNode, 0, gaussNode}, weights[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
        for (int n = 0; n < 3; ++n) {
            const double u = t_ + h * (1 + nodes[n]) / 2, w = weights[n] * h, uu = u * u;
            double c, s;
            turned(c0, s0, (u - t_) * (from + bend * (u + t_)), c, s);
            const double toRate = uu * half, fromRate = u - toRate, lengthRate = lengthScale * uu;
            at_.x += w * c, at_.y += w * s;
            at_.dFrom[0] -= w * fromRate * s, at_.dFrom[1] += w * fromRate * c;
            at_.dTo[0] -= w * toRate * s, at_.dTo[1] += w * toRate * c;
            at_.dLength[0] -= w * lengthRate * s, at_.dLength[1] += w * lengthRate * c;
        }
        turned(c0, s0, h * (from + bend * (q + t_)), at_.cosHeading, at_.sinHeading);
        t_ = q;
    }
    at_.heading = e_.headingAt(t_);
    return at_;
}

PlanFit fitPlan(std::vector<PlanElement> initial, const std::vector<PlanSample>& samples, const std::vector<double>& along,
                double pullIn, const PlanEnds& ends) {
    PlanFit fit;
    if (initial.empty() || samples.empty()) {
        fit.elements = std::move(initial);
        return fit;
    }
    // An arc at a tied end keeps the curvature of the transition held beside it.
    const bool firstHeld = initial.front().held, lastHeld = initial.back().held;
    if (ends.startTied && initial.front().type == Element::arc)
        initial.front().held = true, initial.front().fromCurvature = initial.front().toCurvature = ends.startCurvature;
    if (ends.endTied && initial.back().type == Element::arc)
        initial.back().held = true, initial.back().fromCurvature = initial.back().toCurvature = ends.endCurvature;
    PlanProblem problem(std::move(initial), samples, pullIn, ends);
    problem.set(problem.values());  // ties and zeros as the types say
    problem.place(along);
    std::vector<double> slide(samples.size(), 0);
    // Each sample's offset is measured across from it: its place slid there before each measure,
    // so that the least squares sees distances to the track, not to a place on it. The measure
    // gathers the normal equations there too, for the step after it.
    auto measure = [&](BandedNormalEquations* normal) {
        problem.pass(nullptr, &slide);
        problem.slide(slide);
        return problem.pass(normal);
    };
    measure(nullptr);
    problem.joinWeight_ = looseJoin;
    BandedNormalEquations normal(problem.unknowns(), PlanProblem::band);
    double cost = measure(&normal);
    double damping = 1e-4;
    const int iterations = samples.size() > longFit ? 20 : 80;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        // A step refused leaves the elements as they were, so their equations serve again.
        BandedNormalEquations damped = normal;
        for (std::size_t i = 0; i < problem.unknowns(); ++i) damped.addDiagonal(i, damping * normal.diagonal(i) + 1e-12);
        const std::vector<double> step = damped.solve();
        if (step.empty()) {
            damping *= 10;
            continue;
        }
        const std::vector<PlanElement> before = problem.elements_;
        const std::vector<std::size_t> elementOf = problem.elementOf_;
        const std::vector<double> t = problem.t_;
        std::vector<double> x = problem.values();
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += step[i];
        problem.set(x);
        BandedNormalEquations next(problem.unknowns(), PlanProblem::band);
        const double trial = measure(&next);
        if (trial < cost) {
            const double gain = cost - trial;
            cost = trial;
            normal = std::move(next);
            damping = std::max(1e-9, damping / 4);
            if (gain < (samples.size() > longFit ? 1e-4 : 1e-6) * cost + 1e-12) break;
        } else {
            problem.elements_ = before, problem.elementOf_ = elementOf, problem.t_ = t;
            damping *= 8;
            if (damping > 1e6) break;
        }
    }
    measure(nullptr);
    fit.offset.assign(samples.size(), 0);
    problem.pass(nullptr, nullptr, &fit.offset);
    fit.elements = problem.elements_;
    fit.elements.front().held = firstHeld, fit.elements.back().held = lastHeld;
    fit.elementOf = problem.elementOf_;
    fit.along = problem.t_;
    return fit;
}
