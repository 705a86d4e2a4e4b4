// The alignment of a segment: the heading diagram segmented into straights, arcs and
// transitions, the plan fitted to the positions, split and fitted again wherever it strays
// from the route; the heights segmented into grades and vertical curves the same way.
#include "trackcheck/alignment/alignment.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdlib>

#include "trackcheck/alignment/model.h"

namespace alignment {

double unblurredLength(double seen, double variance) { return std::sqrt(std::max(0.0, seen * seen - 12 * variance)); }

}  // namespace alignment

namespace {

using namespace alignment;

constexpr std::size_t breakStride = 2;     // samples between the breaks the segmentation may choose
constexpr std::size_t shortestPiece = 10;  // samples (metres): no element is shorter
constexpr std::size_t longestPiece = 1000; // samples: a longer straight is found as several, then joined
constexpr double piecePenalty = 40;        // per piece and per coefficient, in squared noise
constexpr std::size_t noiseLag = 5;
constexpr double headingNoiseFloor = 2e-4;  // radians: the float rounding of the positions
constexpr double heightNoiseFloor = 1e-3;   // metres
constexpr double chordVariance = 3;         // m^2: the diagram's 6 m chords blur it as a box of 6 m
constexpr double strayAtMost = 0.25;        // metres the plan may lie from the route before it is split
constexpr int splitRounds = 8;
constexpr double refineWindow = 60;         // metres either side of a break, fitted while it is refined
constexpr double refineReach = 8;           // metres a break may move
constexpr std::size_t windowPieces = 24;   // pieces fitted at once on a long route
constexpr std::size_t windowOverlap = 8;   // of which the last are fitted again with the next window
constexpr double rampsJoined = 40;         // metres: two ramps shorter than this together are one
constexpr double shortRemoved = 30;         // metres: a shorter piece is tried without
constexpr std::size_t endMargin = 10;      // samples at each end left out of the segmentation
constexpr double keptBeside = 5;            // metres a piece keeps when a ramp beside it is narrowed

// The segmentation of the diagram but for its ends, where the centre line is least sure of
// its heading; the end pieces run on to the ends.
std::vector<Piece> segmented(const std::vector<double>& values, double noise, int minDegree) {
    const std::size_t n = values.size();
    const std::size_t margin = std::min(endMargin, n / 4);
    const std::vector<double> inner(values.begin() + static_cast<std::ptrdiff_t>(margin), values.end() - static_cast<std::ptrdiff_t>(margin));
    std::vector<Piece> pieces = segmentPieces(inner, noise, minDegree, breakStride, shortestPiece, longestPiece, piecePenalty);
    for (Piece& p : pieces) p.from += margin, p.to += margin;
    pieces.front().from = 0, pieces.back().to = n - 1;
    return pieces;
}

// Pieces to a model: their kinds by degree, neighbouring straights joined, each ramp narrowed
// about its middle to the length it had before the blur, or dropped where that is too short.
RateModel modelOf(const std::vector<Piece>& pieces, const std::vector<double>& s, double variance, bool plan) {
    RateModel m;
    m.bounds.push_back(s[pieces.front().from]);
    for (const Piece& p : pieces) {
        Rate kind = p.degree == 2 ? Rate::ramp : p.degree == 1 || !plan ? Rate::constant : Rate::zero;
        if (!plan && (&p == &pieces.front() || &p == &pieces.back())) kind = Rate::constant;
        // Straights that meet are one; so are two short ramps, the blur of one step of curvature.
        const bool join = !m.kinds.empty() && m.kinds.back() == kind &&
                          (kind == Rate::zero || (kind == Rate::ramp && s[p.to] - m.bounds[m.bounds.size() - 2] < rampsJoined));
        if (join) {
            m.bounds.back() = s[p.to];
            continue;
        }
        m.kinds.push_back(kind);
        m.bounds.push_back(s[p.to]);
    }
    for (std::size_t j = 0; j < m.kinds.size(); ++j) {
        if (m.kinds[j] != Rate::ramp || j == 0 || j + 1 == m.kinds.size()) continue;
        const double from = m.bounds[j], to = m.bounds[j + 1], middle = (from + to) / 2;
        const double half = unblurredLength(to - from, variance) / 2;
        m.bounds[j] = std::max(middle - half, std::min(from, m.bounds[j - 1] + keptBeside));
        m.bounds[j + 1] = std::min(middle + half, std::max(to, m.bounds[j + 2] - keptBeside));
        if (m.bounds[j + 1] - m.bounds[j] < (plan ? static_cast<double>(shortestPiece) * sampleStep : 1)) {
            // Too short to be told from a step of curvature: the neighbours meet in its middle.
            m.bounds[j] = middle;
            m.bounds.erase(m.bounds.begin() + static_cast<std::ptrdiff_t>(j + 1));
            m.kinds.erase(m.kinds.begin() + static_cast<std::ptrdiff_t>(j));
            --j;
        }
    }
    // Straights that now meet are one.
    for (std::size_t j = 1; j < m.kinds.size();) {
        if (m.kinds[j] == Rate::zero && m.kinds[j - 1] == Rate::zero) {
            m.bounds.erase(m.bounds.begin() + static_cast<std::ptrdiff_t>(j));
            m.kinds.erase(m.kinds.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            ++j;
        }
    }
    // A short piece at an end is the centre line's end, not an element: its neighbour runs on.
    const double endPiece = 1.5 * static_cast<double>(shortestPiece) * sampleStep;
    if (m.kinds.size() > 1 && m.bounds[1] - m.bounds[0] < endPiece)
        m.kinds.erase(m.kinds.begin()), m.bounds.erase(m.bounds.begin() + 1);
    if (m.kinds.size() > 1 && m.bounds.back() - m.bounds[m.bounds.size() - 2] < endPiece)
        m.kinds.pop_back(), m.bounds.erase(m.bounds.end() - 2);
    m.fromRate.assign(m.kinds.size(), 0), m.toRate.assign(m.kinds.size(), 0);
    return m;
}

// The sample at or after distance q.
std::size_t sampleAt(const std::vector<double>& s, double q) {
    return std::min<std::size_t>(static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), q) - s.begin()), s.size() - 1);
}

// A piece split in two at q; a straight's halves become arcs, free to curve.
void split(RateModel& m, std::size_t j, double q) {
    const double rateThere = m.rateAt(j, q);
    const Rate kind = m.kinds[j] == Rate::zero ? Rate::constant : m.kinds[j];
    m.kinds[j] = kind;
    m.bounds.insert(m.bounds.begin() + static_cast<std::ptrdiff_t>(j + 1), q);
    m.kinds.insert(m.kinds.begin() + static_cast<std::ptrdiff_t>(j + 1), kind);
    m.fromRate.insert(m.fromRate.begin() + static_cast<std::ptrdiff_t>(j + 1), kind == Rate::ramp ? rateThere : m.fromRate[j]);
    m.toRate.insert(m.toRate.begin() + static_cast<std::ptrdiff_t>(j + 1), m.toRate[j]);
    if (kind == Rate::ramp) m.toRate[j] = rateThere;
}

// The distance along of each sample with the centre line's shortening on arcs (1 - variance k^2 / 2) undone.
std::vector<double> unshortened(const Diagram& d, const RateModel& heading, double variance) {
    std::vector<double> s(d.size());
    if (s.empty()) return s;
    s[0] = d.s[0];
    RateWalker walker(heading, nullptr);
    for (std::size_t i = 1; i < d.size(); ++i) {
        walker.advance((d.s[i] + d.s[i - 1]) / 2);
        const double k = walker.rate();
        s[i] = s[i - 1] + (d.s[i] - d.s[i - 1]) * (1 + variance * k * k / 2);
    }
    return s;
}

double remap(const std::vector<double>& from, const std::vector<double>& to, double q) {
    const std::size_t i = std::max<std::size_t>(1, sampleAt(from, q));
    const double span = from[i] - from[i - 1];
    const double t = span > 0 ? (q - from[i - 1]) / span : 0;
    return to[i - 1] + t * (to[i] - to[i - 1]);
}

// Long routes are fitted a window of pieces at a time, each window starting where the one
// before left the track (its point, heading and curvature held) and overlapping it, so that
// the work stays linear in the route's length. A window is cut before a ramp, or between
// two pieces that need not meet in curvature.
template <typename FitWindow>
void inWindows(const RateModel& m, FitWindow fitWindow) {
    std::size_t a = 0;
    while (a < m.size()) {
        const std::size_t e = std::min(m.size(), a + windowPieces);
        std::size_t commit = e == m.size() ? e : e - windowOverlap;
        while (commit > a + 1 && commit < m.size() && m.kinds[commit] != Rate::ramp && m.kinds[commit - 1] == Rate::ramp) --commit;
        fitWindow(a, e, commit);
        a = commit;
    }
}

RateModel piecesOf(const RateModel& m, std::size_t a, std::size_t e) {
    RateModel sub;
    sub.bounds.assign(m.bounds.begin() + static_cast<std::ptrdiff_t>(a), m.bounds.begin() + static_cast<std::ptrdiff_t>(e) + 1);
    sub.kinds.assign(m.kinds.begin() + static_cast<std::ptrdiff_t>(a), m.kinds.begin() + static_cast<std::ptrdiff_t>(e));
    sub.fromRate.assign(m.fromRate.begin() + static_cast<std::ptrdiff_t>(a), m.fromRate.begin() + static_cast<std::ptrdiff_t>(e));
    sub.toRate.assign(m.toRate.begin() + static_cast<std::ptrdiff_t>(a), m.toRate.begin() + static_cast<std::ptrdiff_t>(e));
    if (a > 0 && sub.kinds[0] == Rate::ramp) sub.fromRate[0] = m.toRate[a - 1];
    return sub;
}

void keepPieces(RateModel& m, const RateModel& sub, std::size_t a, std::size_t e, std::size_t commit) {
    for (std::size_t j = a; j < commit; ++j) m.fromRate[j] = sub.fromRate[j - a], m.toRate[j] = sub.toRate[j - a];
    if (a == 0) m.startValue = sub.startValue;
    if (e == m.size()) m.bounds.back() = sub.bounds.back();
}

// The plan fitted to the whole route.
FitResult fitWhole(Plan& plan, const Diagram& d, const std::vector<double>& s, double variance, const std::vector<bool>* held = nullptr) {
    RateModel& m = plan.heading;
    FitResult worst;
    std::optional<PlanWalker> committed;  // made once the first window has placed the start
    inWindows(m, [&](std::size_t a, std::size_t e, std::size_t commit) {
        Plan sub;
        sub.heading = piecesOf(m, a, e);
        std::vector<bool> subHeld(e - a, false);
        if (held) std::copy(held->begin() + static_cast<std::ptrdiff_t>(a), held->begin() + static_cast<std::ptrdiff_t>(e), subHeld.begin());
        std::size_t from = 0;
        if (a > 0) {
            if (!committed) committed.emplace(plan);
            committed->advance(m.bounds[a]);
            sub.x0 = committed->x(), sub.y0 = committed->y(), sub.heading.startValue = committed->heading();
            from = sampleAt(s, m.bounds[a]);
        } else {
            sub.x0 = plan.x0, sub.y0 = plan.y0, sub.heading.startValue = m.startValue;
        }
        const std::size_t to = e == m.size() ? s.size() - 1 : sampleAt(s, m.bounds[e]);
        if (to < from + 2) return;
        const FitResult r = fitPlan(sub, d, s, from, to, variance, a > 0, &subHeld, e == m.size());
        if (r.worst > worst.worst) worst.worst = r.worst, worst.worstSample = r.worstSample;
        worst.squaredError += r.squaredError;
        keepPieces(m, sub.heading, a, e, commit);
        if (a == 0) plan.x0 = sub.x0, plan.y0 = sub.y0;
    });
    return worst;
}

// A model of values fitted to the whole route by least squares.
void fitValuesWhole(RateModel& m, const std::vector<double>& v, const std::vector<double>& s) {
    std::optional<RateWalker> committed;
    inWindows(m, [&](std::size_t a, std::size_t e, std::size_t commit) {
        RateModel sub = piecesOf(m, a, e);
        std::size_t from = 0;
        if (a > 0) {
            if (!committed) committed.emplace(m, nullptr);
            committed->advance(m.bounds[a]);
            sub.startValue = committed->value();
            from = sampleAt(s, m.bounds[a]);
        } else {
            sub.startValue = m.startValue;
        }
        const std::size_t to = e == m.size() ? s.size() - 1 : sampleAt(s, m.bounds[e]);
        if (to < from + 2) return;
        fitValues(sub, v, s, from, to, a > 0);
        keepPieces(m, sub, a, e, commit);
    });
}

// The squared error of the plan's pieces [first, last] fitted alone to the samples they
// span, no more than `window` metres before and after the break(s) inside.
FitResult localFit(const RateModel& m, std::size_t first, std::size_t last, const std::vector<double>& bounds, const Diagram& d,
                   const std::vector<double>& s, double variance) {
    FitResult none;
    none.squaredError = none.worst = INFINITY;
    if (last < first || last >= m.size() || bounds.size() != last - first + 2 || !std::is_sorted(bounds.begin(), bounds.end())) return none;
    const std::size_t from = sampleAt(s, bounds.front()), to = std::min(sampleAt(s, bounds.back()), s.size() - 1);
    if (to < from + 4) return none;
    Plan local;
    RateModel& l = local.heading;
    l.bounds = bounds;
    l.bounds.front() = s[from], l.bounds.back() = s[to];
    for (std::size_t j = first; j <= last; ++j) l.kinds.push_back(m.kinds[j]), l.fromRate.push_back(m.fromRate[j]), l.toRate.push_back(m.toRate[j]);
    // A ramp cut by the window keeps its rate at the cut as the window's end rate.
    if (l.kinds.front() == Rate::ramp) l.fromRate.front() = m.rateAt(first, s[from]);
    if (l.kinds.back() == Rate::ramp) l.toRate.back() = m.rateAt(last, s[to]);
    local.x0 = d.x[from], local.y0 = d.y[from];
    fitValues(l, d.heading, s, from, to, false);
    FitResult r = fitPlan(local, d, s, from, to, variance, false, nullptr, false);
    r.squaredError /= static_cast<double>(to - from + 1);
    return r;
}

// Each break between pieces moved to where the plan fits the route best nearby: the pieces
// around it fitted alone, over a window about it, for each place the break could be.
void refineBreaks(Plan& plan, const Diagram& d, const std::vector<double>& s, double variance, double fineReach = 0) {
    RateModel& m = plan.heading;
    const double shortest = static_cast<double>(shortestPiece) * sampleStep;
    for (std::size_t k = 1; k < m.size(); ++k) {
        const double at = m.bounds[k];
        const double reach = fineReach > 0 ? fineReach : std::clamp(0.25 * std::min(at - m.bounds[k - 1], m.bounds[k + 1] - at), refineReach, 4 * refineReach);
        const double window = refineWindow + reach;
        double bestError = INFINITY, best = at;
        for (double c = std::max(at - reach, m.bounds[k - 1] + shortest); c <= std::min(at + reach, m.bounds[k + 1] - shortest); c += reach / 8) {
            const FitResult r = localFit(m, k - 1, k, {std::max(m.bounds[k - 1], at - window), c, std::min(m.bounds[k + 1], at + window)}, d, s, variance);
            if (r.squaredError < bestError) bestError = r.squaredError, best = c;
        }
        m.bounds[k] = best;
    }
}

// Pieces the route does not need: a short one whose neighbours fit as well without it, or two
// arcs (or two ramps) that fit as well as one. Judged on the pieces about it fitted alone.
bool simplify(Plan& plan, const Diagram& d, const std::vector<double>& s, double variance) {
    RateModel& m = plan.heading;
    bool changed = false;
    for (std::size_t j = 0; j < m.size() && m.size() > 1; ++j) {
        const std::size_t first = j > 0 ? j - 1 : j, last = std::min(j + 1, m.size() - 1);
        std::vector<double> bounds(m.bounds.begin() + static_cast<std::ptrdiff_t>(first), m.bounds.begin() + static_cast<std::ptrdiff_t>(last) + 2);
        bounds.front() = std::max(bounds.front(), m.bounds[j] - refineWindow);
        bounds.back() = std::min(bounds.back(), m.bounds[j + 1] + refineWindow);
        const FitResult before = localFit(m, first, last, bounds, d, s, variance);
        const bool isShort = m.bounds[j + 1] - m.bounds[j] < shortRemoved && j > 0 && j + 1 < m.size();
        const bool mergeable = j + 1 < m.size() && m.kinds[j] == m.kinds[j + 1] && m.kinds[j] != Rate::zero;
        RateModel trial = m;
        if (isShort) {
            const double middle = (m.bounds[j] + m.bounds[j + 1]) / 2;
            trial.bounds[j] = middle;
            trial.bounds.erase(trial.bounds.begin() + static_cast<std::ptrdiff_t>(j + 1));
        } else if (mergeable) {
            trial.bounds.erase(trial.bounds.begin() + static_cast<std::ptrdiff_t>(j + 1));
            trial.toRate[j] = trial.toRate[j + 1];
            if (trial.kinds[j] == Rate::constant) trial.fromRate[j] = trial.toRate[j] = (m.fromRate[j] + m.fromRate[j + 1]) / 2;
        } else {
            continue;
        }
        trial.kinds.erase(trial.kinds.begin() + static_cast<std::ptrdiff_t>(isShort ? j : j + 1));
        trial.fromRate.erase(trial.fromRate.begin() + static_cast<std::ptrdiff_t>(isShort ? j : j + 1));
        trial.toRate.erase(trial.toRate.begin() + static_cast<std::ptrdiff_t>(isShort ? j : j + 1));
        if (isShort && j > 0 && trial.kinds[j - 1] == Rate::ramp) trial.toRate[j - 1] = trial.fromRate[j];
        const std::size_t trialLast = std::min(last > first ? last - 1 : first, trial.size() - 1);
        std::vector<double> trialBounds(trial.bounds.begin() + static_cast<std::ptrdiff_t>(first),
                                        trial.bounds.begin() + static_cast<std::ptrdiff_t>(trialLast) + 2);
        trialBounds.front() = bounds.front(), trialBounds.back() = bounds.back();
        const FitResult after = localFit(trial, first, trialLast, trialBounds, d, s, variance);
        const double rmsBefore = std::sqrt(before.squaredError), rmsAfter = std::sqrt(after.squaredError);
        if (rmsAfter <= std::max(1.15 * rmsBefore, rmsBefore + 0.002) && after.worst < strayAtMost) {
            // Straights that now meet are one.
            m = trial;
            for (std::size_t q = 1; q < m.size();) {
                if (m.kinds[q] == Rate::zero && m.kinds[q - 1] == Rate::zero) {
                    m.bounds.erase(m.bounds.begin() + static_cast<std::ptrdiff_t>(q));
                    m.kinds.erase(m.kinds.begin() + static_cast<std::ptrdiff_t>(q));
                    m.fromRate.erase(m.fromRate.begin() + static_cast<std::ptrdiff_t>(q));
                    m.toRate.erase(m.toRate.begin() + static_cast<std::ptrdiff_t>(q));
                } else {
                    ++q;
                }
            }
            changed = true;
            j = j > 0 ? j - 1 : 0;
        }
    }
    return changed;
}

// The plan fitted, then split where it strays from the route and fitted again.
FitResult fitAndSplit(Plan& plan, const Diagram& d, const std::vector<double>& s, double variance) {
    const std::size_t n = d.size();
    FitResult result = fitWhole(plan, d, s, variance);
    for (int round = 0; round < splitRounds && result.worst > strayAtMost; ++round) {
        // Each piece's worst sample, measured on the fitted plan.
        RateModel& m = plan.heading;
        std::vector<double> worst(m.size(), 0), at(m.size(), 0);
        PlanWalker walker(plan);
        for (std::size_t i = 0; i < n; ++i) {
            walker.advance(s[i]);
            const double theta = walker.heading();
            const double off = std::fabs((d.x[i] - walker.x()) * -std::sin(theta) + (d.y[i] - walker.y()) * std::cos(theta) -
                                         variance / 2 * walker.curvature());
            const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(std::upper_bound(m.bounds.begin(), m.bounds.end(), s[i]) - m.bounds.begin()), m.size()) - 1;
            if (off > worst[j]) worst[j] = off, at[j] = s[i];
        }
        bool any = false;
        const double shortest = static_cast<double>(shortestPiece) * sampleStep;
        const double largest = *std::max_element(worst.begin(), worst.end());
        for (std::size_t j = m.size(); j-- > 0;) {
            // Only the pieces that stray most: a piece beside them may stray only because of them.
            if (!(worst[j] > strayAtMost) || worst[j] < largest / 2 || m.bounds[j + 1] - m.bounds[j] < 2 * shortest) continue;
            split(m, j, std::clamp(at[j], m.bounds[j] + shortest, m.bounds[j + 1] - shortest));
            any = true;
        }
        if (!any) break;
        result = fitWhole(plan, d, s, variance);
    }
    return result;
}

std::vector<Element> elementsOf(const Plan& plan, const Diagram& d, const std::vector<double>& s) {
    std::vector<Element> elements;
    const RateModel& m = plan.heading;
    for (std::size_t j = 0; j < m.size(); ++j) {
        const Element::Type type = m.kinds[j] == Rate::zero ? Element::straight : m.kinds[j] == Rate::constant ? Element::arc : Element::transition;
        const std::size_t mid = sampleAt(s, (m.bounds[j] + m.bounds[j + 1]) / 2);
        elements.push_back({type, m.bounds[j], m.bounds[j + 1], d.lines[sampleAt(s, m.bounds[j])], d.lines[sampleAt(s, m.bounds[j + 1])],
                            m.fromRate[j], m.toRate[j], d.x[mid], d.y[mid]});
    }
    elements.back().toLine = d.lines.back();
    return elements;
}

// Grade sections from the heights' model: each runs from one change of grade (the middle of
// its vertical curve, where the grades meet) to the next.
std::vector<GradeSection> gradesOf(const RateModel& z) {
    std::vector<GradeSection> grades;
    double curve = 0, from = z.bounds.front();
    for (std::size_t j = 0; j < z.size(); ++j) {
        if (z.kinds[j] == Rate::ramp) {
            curve = z.bounds[j + 1] - z.bounds[j];
            from = (z.bounds[j] + z.bounds[j + 1]) / 2;
            grades.back().toDistance = from;
            continue;
        }
        if (!grades.empty() && z.kinds[j - 1] != Rate::ramp) grades.back().toDistance = z.bounds[j], from = z.bounds[j], curve = 0;
        const double percent = 100 * z.fromRate[j];
        grades.push_back({from, z.bounds[j + 1], std::fabs(percent) < 0.005 ? 0.0 : percent, grades.empty() ? 0 : curve});
    }
    return grades;
}

}  // namespace

Alignment findAlignment(const std::vector<RoutePoint>& route, double blurVariance, const FitOptions* fit, FitReport* report) {
    Alignment alignment;
    const Diagram d = makeDiagram(route);
    const std::size_t n = d.size();
    if (n < shortestPiece + 2) return alignment;

    const double headingNoise = std::max(noiseOf(d.heading, noiseLag), headingNoiseFloor);
    const std::vector<Piece> pieces = segmented(d.heading, headingNoise, 0);
    Plan plan;
    plan.heading = modelOf(pieces, d.s, blurVariance + chordVariance, true);
    plan.x0 = d.x[0], plan.y0 = d.y[0];
    fitValuesWhole(plan.heading, d.heading, d.s);
    const std::vector<double> s = unshortened(d, plan.heading, blurVariance);
    for (double& bound : plan.heading.bounds) bound = remap(d.s, s, bound);
    fitWhole(plan, d, s, blurVariance);
    for (int pass = 0; pass < 3 && simplify(plan, d, s, blurVariance); ++pass) fitWhole(plan, d, s, blurVariance);
    refineBreaks(plan, d, s, blurVariance);
    refineBreaks(plan, d, s, blurVariance, 1);
    fitAndSplit(plan, d, s, blurVariance);
    if (simplify(plan, d, s, blurVariance)) fitWhole(plan, d, s, blurVariance);

    if (fit && fit->minRadius && report) {
        // Each arc tighter than --min-radius widened, its turn kept, the rest fitted to the route again.
        for (std::size_t j = 0; j < plan.heading.size(); ++j) {
            RateModel& m = plan.heading;
            if (m.kinds[j] != Rate::constant || !(1 / std::fabs(m.fromRate[j]) < *fit->minRadius)) continue;
            const double radius = 1 / std::fabs(m.fromRate[j]), length = m.bounds[j + 1] - m.bounds[j];
            const double grow = (*fit->minRadius / radius - 1) * length / 2;
            Plan widened = plan;
            RateModel& w = widened.heading;
            w.fromRate[j] = w.toRate[j] = (m.fromRate[j] > 0 ? 1 : -1) / *fit->minRadius;
            w.bounds[j] -= grow, w.bounds[j + 1] += grow;
            const bool room = (j == 0 || w.bounds[j] > w.bounds[j - 1] + 1) && (j + 2 >= w.bounds.size() || w.bounds[j + 1] < w.bounds[j + 2] - 1);
            std::vector<bool> held(w.size(), false);
            held[j] = true;
            const FitResult moved = room ? fitWhole(widened, d, s, blurVariance, &held) : FitResult{INFINITY, 0};
            const bool widen = moved.worst <= fit->maxOffset;
            report->widenings.push_back({j, radius, moved.worst, widen});
            if (widen) plan = widened;
        }
    }
    alignment.elements = elementsOf(plan, d, s);
    alignment.startX = plan.x0, alignment.startY = plan.y0, alignment.startHeading = plan.heading.startValue;

    const double heightNoise = std::max(noiseOf(d.z, noiseLag), heightNoiseFloor);
    const std::vector<Piece> heightPieces = segmented(d.z, heightNoise, 1);
    RateModel z = modelOf(heightPieces, s, blurVariance, false);
    fitValuesWhole(z, d.z, s);
    alignment.grades = gradesOf(z);
    alignment.startZ = z.startValue;
    return alignment;
}
