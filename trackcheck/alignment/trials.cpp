// Trials of other elements where the first reading may be wrong: transitions at jumps in
// curvature, arcs read as transitions, arcs at peaks, stretches read again where the elements
// stray; each fitted on its own stretch, the elements beyond held, and kept where the fit keeps it.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/steps.h"

namespace alignment_steps {

namespace {

constexpr double insertedTransition = 20; // metres: tried where the curvature jumps
constexpr std::size_t triedOneByOne = 6;  // arcs tried as transitions one at a time, at most
constexpr double offsetCeiling = 0.3;     // metres: and at most this, however rough the route
constexpr double offsetFloor = 0.05;      // metres: where the elements lie farther from the route, they are cut again
constexpr int splitsAtMost = 40;

}  // namespace

// Each sample's place along the elements, by the samples' own distance.
std::vector<double> alongOf(const PlanFit& fit) {
    std::vector<double> starts{0};
    for (const PlanElement& e : fit.elements) starts.push_back(starts.back() + e.length);
    std::vector<double> along(fit.along.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = starts[std::min(fit.elementOf[j], fit.elements.size() - 1)] + fit.along[j];
    return along;
}

PlanEnds endsOf(const Diagram& d, const AlignmentOptions& how) {
    if (how.ends) return {{how.startX, how.startY}, {how.endX, how.endY}};
    return {d.xy.front(), d.xy.back()};
}

double rootMeanSquare(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v * v;
    return values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
}

// A transition tried at every jump in curvature, taken from the elements either side.
std::vector<PlanElement> withTransitions(const std::vector<PlanElement>& elements) {
    std::vector<PlanElement> out;
    const double half = insertedTransition / 2;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        PlanElement e = elements[k];
        if (!out.empty()) {
            const PlanElement& before = out.back();
            const bool jump = before.type != Element::transition && e.type != Element::transition &&
                              std::fabs(before.toCurvature - e.fromCurvature) > 1e-6 && before.length > 3 * half && e.length > 3 * half;
            if (jump) {
                out.back().length -= half;
                PlanElement t{Element::transition, 0, 0, 0, insertedTransition, before.toCurvature, e.fromCurvature};
                ElementWalk into(out.back());
                const Along& a = into.to(out.back().length);
                t.x = a.x, t.y = a.y, t.heading = a.heading;
                ElementWalk on(e);
                const Along& b = on.to(half);
                e.x = b.x, e.y = b.y, e.heading = b.heading, e.length -= half;
                out.push_back(t);
            }
        }
        out.push_back(e);
    }
    return out;
}

PlanFit fitted(std::vector<PlanElement> elements, const std::vector<PlanSample>& samples, const std::vector<double>& along,
               const PlanEnds& ends, const AlignmentOptions& how) {
    PlanFit fit = fitPlan(std::move(elements), samples, along, how.pullIn, ends);
    // Tidy what the fit made short or alike, and fit again.
    for (int round = 0; round < 2; ++round) {
        std::vector<PlanElement> tidied = fit.elements;
        const bool straightened = straighten(tidied, rootMeanSquare(fit.offset));
        if (!tidy(tidied, blurLength(how)) && !straightened) break;
        const std::vector<double> placed = alongOf(fit);
        fit = fitPlan(std::move(tidied), samples, placed, how.pullIn, ends);
    }
    return fit;
}

PlanFit fitted(std::vector<PlanElement> elements, const Diagram& d, const std::vector<double>& along, const AlignmentOptions& how) {
    return fitted(std::move(elements), d.xy, along, endsOf(d, how), how);
}

// Each element's first sample, and the end of the samples after the last.
std::vector<std::size_t> firstSamples(const PlanFit& fit) {
    const std::size_t n = fit.elementOf.size(), m = fit.elements.size();
    std::vector<std::size_t> first(m + 1, n);
    for (std::size_t j = n; j-- > 0;) first[std::min(fit.elementOf[j], m - 1)] = j;
    for (std::size_t k = m; k-- > 0;) first[k] = std::min(first[k], first[k + 1]);
    return first;
}

// The fit with elements [from, to) replaced and fitted again with heldAround neighbours each
// side, on their samples alone, the elements beyond held where they are: a trial costs its
// stretch, not the route.
StretchFit refitLocally(const PlanFit& fit, std::size_t from, std::size_t to, const std::vector<PlanElement>& replacement,
                        const Diagram& d, const AlignmentOptions& how) {
    StretchFit out;
    const std::size_t m = fit.elements.size();
    const std::size_t a = from > heldAround ? from - heldAround : 0, b = std::min(m, to + heldAround);
    out.from = a, out.to = b;
    std::vector<PlanElement> stretch(fit.elements.begin() + static_cast<std::ptrdiff_t>(a), fit.elements.begin() + static_cast<std::ptrdiff_t>(from));
    stretch.insert(stretch.end(), replacement.begin(), replacement.end());
    stretch.insert(stretch.end(), fit.elements.begin() + static_cast<std::ptrdiff_t>(to), fit.elements.begin() + static_cast<std::ptrdiff_t>(b));
    const std::vector<double> along = alongOf(fit);
    if (a == 0 && b == m) {
        out.fit = fitted(std::move(stretch), d, along, how);
        out.firstSample = 0, out.endSample = fit.elementOf.size(), out.whole = true;
        return out;
    }
    const std::vector<std::size_t> first = firstSamples(fit);
    const std::size_t j0 = first[a], j1 = first[b];
    PlanEnds ends = endsOf(d, how);
    auto tied = [&](std::size_t k) { return fit.elements[k - 1].type == Element::transition || fit.elements[k].type == Element::transition; };
    if (a > 0) {
        ends.startHeld = true, ends.start = {fit.elements[a].x, fit.elements[a].y}, ends.startHeading = fit.elements[a].heading;
        ends.startTied = tied(a), ends.startCurvature = fit.elements[a - 1].toCurvature;
    }
    if (b < m) {
        ends.endHeld = true, ends.end = {fit.elements[b].x, fit.elements[b].y}, ends.endHeading = fit.elements[b].heading;
        ends.endTied = tied(b), ends.endCurvature = fit.elements[b].fromCurvature;
    }
    const std::vector<PlanSample> samples(d.xy.begin() + static_cast<std::ptrdiff_t>(j0), d.xy.begin() + static_cast<std::ptrdiff_t>(j1));
    std::vector<double> placed(along.begin() + static_cast<std::ptrdiff_t>(j0), along.begin() + static_cast<std::ptrdiff_t>(j1));
    double start = 0;
    for (std::size_t k = 0; k < a; ++k) start += fit.elements[k].length;
    for (double& t : placed) t -= start;
    out.fit = fitted(std::move(stretch), samples, placed, ends, how);
    out.firstSample = j0, out.endSample = j1;
    return out;
}

// The stretch's elements, its samples' places and offsets, put in place of the ones they were
// fitted from; a stretch that could not be fitted leaves the fit as it was.
void splice(PlanFit& fit, StretchFit stretch) {
    const PlanFit& local = stretch.fit;
    const std::size_t j0 = stretch.firstSample, j1 = stretch.endSample;
    if (local.elements.empty() || local.elementOf.size() != j1 - j0) return;
    if (stretch.whole) {
        fit = std::move(stretch.fit);
        return;
    }
    const std::size_t a = stretch.from, kept = stretch.to - stretch.from, made = local.elements.size();
    fit.elements.erase(fit.elements.begin() + static_cast<std::ptrdiff_t>(a), fit.elements.begin() + static_cast<std::ptrdiff_t>(stretch.to));
    fit.elements.insert(fit.elements.begin() + static_cast<std::ptrdiff_t>(a), local.elements.begin(), local.elements.end());
    for (std::size_t j = j0; j < j1; ++j)
        fit.elementOf[j] = a + local.elementOf[j - j0], fit.along[j] = local.along[j - j0], fit.offset[j] = local.offset[j - j0];
    for (std::size_t j = j1; j < fit.elementOf.size(); ++j) fit.elementOf[j] = fit.elementOf[j] + made - kept;
}

PlanFit refitStretch(const PlanFit& fit, std::size_t from, std::size_t to, const std::vector<PlanElement>& replacement,
                     const Diagram& d, const AlignmentOptions& how) {
    PlanFit out = fit;
    splice(out, refitLocally(fit, from, to, replacement, d, how));
    return out;
}

// The samples [from, to) read again from their heading with the cost `share` of a piece.
std::vector<PlanElement> readAgain(const Diagram& d, std::size_t from, std::size_t to, double noise, double share) {
    const std::size_t n = d.size();
    const std::vector<double> stretch(d.heading.begin() + static_cast<std::ptrdiff_t>(from),
                                      d.heading.begin() + static_cast<std::ptrdiff_t>(std::min(to, n)));
    std::vector<DiagramPiece> pieces = segmentDiagram(stretch, headingCost(noise, d.step, share));
    for (DiagramPiece& p : pieces) p.from += from, p.to += from;
    std::vector<PlanElement> elements = elementsOf(pieces, d, std::min(to, n - 1));
    tidy(elements);
    return elements;
}

// The largest offset of the samples [from, to) inside the unsure ends.
static double worstOffset(const PlanFit& fit, std::size_t trim, std::size_t from = 0, std::size_t to = static_cast<std::size_t>(-1)) {
    double worst = 0;
    to = std::min(to, fit.offset.size() > trim ? fit.offset.size() - trim : 0);
    for (std::size_t j = std::max(from, trim); j < to; ++j) worst = std::max(worst, std::fabs(fit.offset[j]));
    return worst;
}

// Where the elements stray from the route, the elements about each such place are read again
// from their stretch of the heading, finer each round, and fitted again on that stretch; kept
// where they follow the route better than before.
PlanFit followRoute(PlanFit fit, const Diagram& d, double noise, const AlignmentOptions& how) {
    const std::size_t n = d.size();
    // The centre line's own ends are unsure: offsets are judged inside them.
    const std::size_t trim = std::min(static_cast<std::size_t>(how.endTrim / d.step), n / 4);
    // The route's own wander across the track, from its heading's noise over the span it is alike.
    const double tolerance = std::clamp(4 * noise * noiseSpan * d.step, offsetFloor, offsetCeiling);
    double share = 1;
    int refused = 0;
    for (int round = 0; round < splitsAtMost && !fit.elements.empty(); ++round) {
        if (!(worstOffset(fit, trim) > tolerance)) break;
        const std::size_t m = fit.elements.size();
        std::vector<bool> cut(m, false);
        for (std::size_t j = trim; j + trim < n; ++j) {
            if (!(std::fabs(fit.offset[j]) > tolerance)) continue;
            const std::size_t e = fit.elementOf[j];
            for (std::size_t k = e > 0 ? e - 1 : 0; k <= std::min(m - 1, e + 1); ++k) cut[k] = true;
        }
        share /= 2;
        bool followed = false;
        // From the last run of cut elements, so that the indices of those before stay.
        for (std::size_t end = m; end > 0;) {
            if (!cut[end - 1]) {
                --end;
                continue;
            }
            std::size_t k = end;
            while (k > 0 && cut[k - 1]) --k;
            const std::vector<std::size_t> first = firstSamples(fit);
            const std::size_t from = first[k], to = std::max(from + 1, first[end]);
            const std::size_t around = first[k > heldAround ? k - heldAround : 0];
            const std::size_t beyond = first[std::min(fit.elements.size(), end + heldAround)];
            PlanFit again = refitStretch(fit, k, end, readAgain(d, from, to, noise, share), d, how);
            if (worstOffset(again, trim, around, beyond) < 0.9 * worstOffset(fit, trim, around, beyond)) fit = std::move(again), followed = true;
            end = k;
        }
        if (!followed && ++refused == 6) break;
    }
    return fit;
}

// An arc (or a straight) whose curvature lies between its neighbours' is most often a
// transition read in steps: each tried as one (all at once where there are many), kept where the
// fit is as good.
PlanFit asTransitions(PlanFit fit, const Diagram& d, const AlignmentOptions& how) {
    auto between = [](const std::vector<PlanElement>& elements, std::size_t k) {
        const PlanElement& e = elements[k];
        const double before = elements[k - 1].toCurvature, after = elements[k + 1].fromCurvature;
        return e.type != Element::transition && (e.fromCurvature - before) * (after - e.fromCurvature) > 0;
    };
    auto asTransition = [](std::vector<PlanElement>& elements, std::size_t k) {
        PlanElement& e = elements[k];
        e.type = Element::transition, e.fromCurvature = elements[k - 1].toCurvature, e.toCurvature = elements[k + 1].fromCurvature;
    };
    auto keepIfAsGood = [&](PlanFit again) {
        if (rootMeanSquare(again.offset) <= 1.15 * rootMeanSquare(fit.offset)) fit = std::move(again);
    };
    auto tryAs = [&](const std::vector<std::size_t>& which) {
        if (which.size() == 1) {
            const std::size_t k = which.front();
            std::vector<PlanElement> tried(fit.elements.begin() + static_cast<std::ptrdiff_t>(k - 1),
                                          fit.elements.begin() + static_cast<std::ptrdiff_t>(k + 2));
            asTransition(tried, 1);
            return keepIfAsGood(refitStretch(fit, k, k + 1, {tried[1]}, d, how));
        }
        std::vector<PlanElement> tried = fit.elements;
        for (std::size_t k : which) asTransition(tried, k);
        keepIfAsGood(fitted(std::move(tried), d, alongOf(fit), how));
    };
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k + 1 < fit.elements.size(); ++k)
        if (between(fit.elements, k)) candidates.push_back(k);
    if (candidates.size() > triedOneByOne) return tryAs(candidates), fit;
    // One at a time from the last, so that the places of those before stay as they are.
    for (std::size_t c = candidates.size(); c-- > 0;)
        if (candidates[c] + 1 < fit.elements.size() && between(fit.elements, candidates[c])) tryAs({candidates[c]});
    return fit;
}

// Two transitions that meet at the curve's sharpest are most often an arc between them that the
// heading could not show: an arc tried at each such peak, a third of the pair long, kept where
// it brings the fit closer by more than its own curvature is worth.
PlanFit withArcsAtPeaks(PlanFit fit, const Diagram& d, const AlignmentOptions& how) {
    auto atPeak = [&](std::size_t k) {
        const PlanElement &in = fit.elements[k - 1], &out = fit.elements[k];
        const double peak = in.toCurvature;
        return in.type == Element::transition && out.type == Element::transition && std::fabs(peak) > std::fabs(in.fromCurvature) &&
               std::fabs(peak) > std::fabs(out.toCurvature);
    };
    std::size_t peaks = 0;
    for (std::size_t k = 1; k < fit.elements.size(); ++k) peaks += atPeak(k);
    if (peaks > triedOneByOne) return fit;  // each costs a fit: a route of many such reads them as they are
    for (std::size_t k = fit.elements.size(); k-- > 1;) {
        if (k >= fit.elements.size() || !atPeak(k)) continue;
        const PlanElement &in = fit.elements[k - 1], &out = fit.elements[k];
        const double peak = in.toCurvature;
        const double arcLength = (in.length + out.length) / 3;
        std::vector<PlanElement> tried{in};
        tried.back().length = in.length - arcLength / 2;
        PlanElement arc{Element::arc, 0, 0, 0, arcLength, peak, peak};
        ElementWalk along(in);
        const Along& a = along.to(tried.back().length);
        arc.x = a.x, arc.y = a.y, arc.heading = a.heading;
        tried.push_back(arc);
        PlanElement after = out;
        ElementWalk on(out);
        const Along& b = on.to(arcLength / 2);
        after.x = b.x, after.y = b.y, after.heading = b.heading, after.length = out.length - arcLength / 2;
        tried.push_back(after);
        PlanFit again = refitStretch(fit, k - 1, k + 1, tried, d, how);
        if (rootMeanSquare(again.offset) < 0.9 * rootMeanSquare(fit.offset)) fit = std::move(again);
    }
    return fit;
}

// Elements [from, to) fitted again on their stretch as they are, and with a transition tried at
// each jump in curvature between them: the nearer of the two to its samples.
static StretchFit refitEased(const PlanFit& fit, std::size_t from, std::size_t to, const Diagram& d, const AlignmentOptions& how) {
    const std::vector<PlanElement> same(fit.elements.begin() + static_cast<std::ptrdiff_t>(from), fit.elements.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<std::vector<PlanElement>> trials{same};
    if (std::vector<PlanElement> eased = withTransitions(same); eased.size() > same.size()) trials.push_back(std::move(eased));
    StretchFit best;
    double nearest = INFINITY;
    for (const std::vector<PlanElement>& trial : trials) {
        StretchFit again = refitLocally(fit, from, to, trial, d, how);
        if (again.fit.elements.empty() || again.fit.offset.size() != again.endSample - again.firstSample) continue;
        const double rms = rootMeanSquare(again.fit.offset);
        if (rms < nearest) nearest = rms, best = std::move(again);
    }
    return best;
}

// Each curve (its run of transitions and arcs, with the straights either side) fitted again on
// its own stretch, eased: a fit of many elements stops short of the answer and tries its
// transitions all at once, where a curve of a few converges. Kept where its samples lie nearer.
PlanFit polished(PlanFit fit, const Diagram& d, const AlignmentOptions& how) {
    auto rootMeanSquareOver = [](const std::vector<double>& offsets, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t j = from; j < to; ++j) sum += offsets[j] * offsets[j];
        return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
    };
    for (std::size_t end = fit.elements.size(); end > 0;) {
        if (fit.elements[end - 1].type == Element::straight) {
            --end;
            continue;
        }
        std::size_t k = end;
        while (k > 0 && fit.elements[k - 1].type != Element::straight) --k;
        StretchFit again = refitEased(fit, k > 0 ? k - 1 : k, std::min(fit.elements.size(), end + 1), d, how);
        if (!again.fit.elements.empty() &&
            rootMeanSquare(again.fit.offset) <= rootMeanSquareOver(fit.offset, again.firstSample, again.endSample)) {
            const std::size_t before = fit.elements.size(), stretchFrom = again.whole ? 0 : again.from;
            splice(fit, std::move(again));
            // The fit may have made the stretch's elements fewer (or more), the held ones before
            // the curve among them: those are fitted, and the next curve is looked for before them.
            if (fit.elements.size() != before) k = std::min(k, stretchFrom);
        }
        end = k;
    }
    return fit;
}

}  // namespace alignment_steps
