// A long segment read in windows: its heading diagram cut where the heading's own pieces meet,
// about a window's samples apart, each window read whole (its elements and their trials) on a
// thread of its own, then each seam between two windows fitted again with the elements beyond
// it held. One fit of a whole long segment converges slowly and badly, and its trials would
// each cost the whole segment.
#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "trackcheck/alignment/steps.h"

namespace alignment_steps {

namespace {


// Runs work(i) for each i below count, on as many threads as there are cores (or as can be
// had), this one among them. The first work that throws stops the others and is thrown on here.
template <typename Work>
void onThreads(std::size_t count, Work work) {
    std::size_t next = 0;
    std::mutex taking;
    std::exception_ptr failure;
    auto worker = [&] {
        for (;;) {
            std::size_t mine;
            {
                const std::lock_guard<std::mutex> lock(taking);
                if (next == count) return;
                mine = next++;
            }
            try {
                work(mine);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(taking);
                if (!failure) failure = std::current_exception();
                next = count;
                return;
            }
        }
    };
    std::vector<std::thread> workers;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    workers.reserve(threads);  // before any starts: growing the vector could fail with them running
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started, and this one, take the rest
        } catch (const std::bad_alloc&) {
            break;  // nor the room to start one
        }
    }
    worker();
    for (std::thread& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Where the windows meet: in the middle of the straight nearest each multiple of `window`, or
// where there is none at the piece boundary nearest it, the pieces read on the heading a quarter
// window either side of it (all the segment's would cost as much as its windows' first
// reading), each on a thread. Two halves of a straight are made one at the seam; a curve cut in
// two would be read as two curves, each window seeing only its own part of it.
std::vector<std::size_t> windowCuts(const Diagram& d, double noise, std::size_t window) {
    const std::size_t reach = window / 4;
    const auto straightAtLeast = static_cast<std::size_t>(4 * shortestElement / d.step);
    std::vector<std::size_t> aims;
    for (std::size_t aim = window; aim + window / 2 < d.size(); aim += window) aims.push_back(aim);
    // Around each aim: the middles of its straights, and its pieces' boundaries.
    std::vector<std::vector<std::size_t>> middles(aims.size()), boundaries(aims.size());
    onThreads(aims.size(), [&](std::size_t i) {
        const std::size_t from = aims[i] - reach, to = std::min(d.size(), aims[i] + reach);
        const std::vector<double> around(d.heading.begin() + static_cast<std::ptrdiff_t>(from), d.heading.begin() + static_cast<std::ptrdiff_t>(to));
        for (const DiagramPiece& p : segmentDiagram(around, headingCost(noise, d.step))) {
            if (p.from > 0) boundaries[i].push_back(from + p.from);
            if (p.degree == 0 && p.to - p.from >= straightAtLeast) middles[i].push_back(from + (p.from + p.to) / 2);
        }
    });
    std::vector<std::size_t> cuts{0};
    // The place nearest the aim that leaves half a window either side, if there is one.
    auto nearest = [&](const std::vector<std::size_t>& places, std::size_t aim) {
        std::optional<std::size_t> best;
        auto distance = [aim](std::size_t at) { return std::max(at, aim) - std::min(at, aim); };
        for (const std::size_t at : places)
            if (at > cuts.back() + window / 2 && at + window / 2 < d.size() && (!best || distance(at) < distance(*best))) best = at;
        return best;
    };
    for (std::size_t i = 0; i < aims.size(); ++i) {
        const std::optional<std::size_t> cut = nearest(middles[i], aims[i]);
        const std::size_t at = cut ? *cut : nearest(boundaries[i], aims[i]).value_or(aims[i]);
        if (at > cuts.back() + window / 2 && at + window / 2 < d.size()) cuts.push_back(at);
    }
    cuts.push_back(d.size());
    return cuts;
}

namespace {

Diagram part(const Diagram& d, std::size_t from, std::size_t to) {
    Diagram w;
    const auto a = static_cast<std::ptrdiff_t>(from), b = static_cast<std::ptrdiff_t>(to);
    w.xy.assign(d.xy.begin() + a, d.xy.begin() + b);
    w.z.assign(d.z.begin() + a, d.z.begin() + b);
    w.heading.assign(d.heading.begin() + a, d.heading.begin() + b);
    w.lines.assign(d.lines.begin() + a, d.lines.begin() + b);
    w.s0 = d.s0 + static_cast<double>(from) * d.step;
    w.step = d.step;
    return w;
}

// A window's own ends: the segment's where it has them, else its first and last samples, and
// no unsure stretch there (the centre line is sure inside the segment).
AlignmentOptions windowOptions(const Diagram& d, const Diagram& w, bool first, bool last, const AlignmentOptions& how) {
    AlignmentOptions o = how;
    const PlanEnds ends = endsOf(d, how);
    o.ends = true;
    o.startX = first ? ends.start.x : w.xy.front().x, o.startY = first ? ends.start.y : w.xy.front().y;
    o.endX = last ? ends.end.x : w.xy.back().x, o.endY = last ? ends.end.y : w.xy.back().y;
    if (!first && !last) o.endTrim = 0;
    return o;
}

}  // namespace

PlanFit readInWindows(const Diagram& d, double noise, const AlignmentOptions& how, std::size_t window, PlanReader read) {
    const std::vector<std::size_t> cuts = windowCuts(d, noise, window);
    const std::size_t count = cuts.size() - 1;
    std::vector<PlanFit> fits(count);
    onThreads(count, [&](std::size_t i) {
        const Diagram w = part(d, cuts[i], cuts[i + 1]);
        fits[i] = read(w, noise, windowOptions(d, w, i == 0, i + 1 == count, how));
    });
    // A window read as nothing (none can be, but a hostile file may find a way): the whole read at once.
    for (std::size_t i = 0; i < count; ++i)
        if (fits[i].elements.empty() || fits[i].elementOf.size() != cuts[i + 1] - cuts[i]) return read(d, noise, how);
    // The windows end to end, then each seam fitted again with the elements either side of it,
    // all at once.
    PlanFit fit;
    std::vector<std::size_t> seams;
    for (const PlanFit& w : fits) {
        if (!fit.elements.empty()) seams.push_back(fit.elements.size());
        const std::size_t base = fit.elements.size();
        fit.elements.insert(fit.elements.end(), w.elements.begin(), w.elements.end());
        for (std::size_t e : w.elementOf) fit.elementOf.push_back(base + e);
        fit.along.insert(fit.along.end(), w.along.begin(), w.along.end());
        fit.offset.insert(fit.offset.end(), w.offset.begin(), w.offset.end());
    }
    fits.clear();
    // Each seam is fitted again but one whose stretch would begin inside the one before it. A
    // seam's stretch is elements [k - 1 - heldAround, k + 1 + heldAround), the one before and the
    // one after it read as well: those that read nothing another changes are fitted at once, a
    // round at a time, the rest in the rounds after, each on the fit the rounds before it left.
    std::vector<std::size_t> left;
    for (const std::size_t k : seams)
        if (k >= 1 && k + 1 <= fit.elements.size() && (left.empty() || k >= left.back() + 2 + heldAround)) left.push_back(k);
    while (!left.empty()) {
        std::vector<std::size_t> now, later;
        for (const std::size_t k : left)
            if (now.empty() || k >= now.back() + 3 + 2 * heldAround) now.push_back(k);
            else later.push_back(k);
        std::vector<StretchFit> refits(now.size());
        onThreads(now.size(), [&](std::size_t i) {
            const std::size_t k = now[i];
            const std::vector<PlanElement> around(fit.elements.begin() + static_cast<std::ptrdiff_t>(k - 1),
                                                  fit.elements.begin() + static_cast<std::ptrdiff_t>(k + 1));
            refits[i] = refitLocally(fit, k - 1, k + 1, around, d, how);
        });
        // From the last, so that the elements and samples before each stay where they were; the
        // seams left move by what the stretches before them gained or lost.
        std::vector<std::ptrdiff_t> change(now.size());
        bool whole = false;
        for (std::size_t i = refits.size(); i-- > 0;) {
            const std::size_t before = fit.elements.size(), stretchEnd = refits[i].to;
            whole = whole || refits[i].whole;
            splice(fit, std::move(refits[i]));
            change[i] = static_cast<std::ptrdiff_t>(fit.elements.size()) - static_cast<std::ptrdiff_t>(before);
            now[i] = stretchEnd;
        }
        if (whole) break;  // the one stretch was all the fit
        left.clear();
        for (const std::size_t k : later) {
            std::ptrdiff_t moved = 0;
            for (std::size_t i = 0; i < now.size() && now[i] <= k; ++i) moved += change[i];
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) + moved;
            if (at >= 1 && static_cast<std::size_t>(at) + 1 <= fit.elements.size()) left.push_back(static_cast<std::size_t>(at));
        }
    }
    return fit;
}

}  // namespace alignment_steps
