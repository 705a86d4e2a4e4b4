// A long segment read in windows: its heading diagram cut where the heading's own pieces meet,
// about a window's samples apart, each window read whole (its elements and their trials) on a
// thread of its own, then each seam between two windows fitted again with the elements beyond
// it held. One fit of a whole long segment converges slowly and badly, and its trials would
// each cost the whole segment.
#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "trackcheck/alignment/steps.h"

namespace alignment_steps {

namespace {


// Where the windows meet: at the piece boundary nearest each multiple of `window`, the pieces
// read on the heading a quarter window either side of it (all the segment's would cost as much
// as its windows' first reading).
std::vector<std::size_t> windowCuts(const Diagram& d, double noise, std::size_t window) {
    std::vector<std::size_t> cuts{0};
    const std::size_t reach = window / 4;
    for (std::size_t aim = window; aim + window / 2 < d.size(); aim += window) {
        const std::size_t from = aim - reach, to = std::min(d.size(), aim + reach);
        const std::vector<double> around(d.heading.begin() + static_cast<std::ptrdiff_t>(from), d.heading.begin() + static_cast<std::ptrdiff_t>(to));
        std::size_t best = aim;
        for (const DiagramPiece& p : segmentDiagram(around, headingCost(noise, d.step))) {
            const std::size_t at = from + p.from;
            if (p.from > 0 && at > cuts.back() + window / 2 &&
                (best == aim || std::max(at, aim) - std::min(at, aim) < std::max(best, aim) - std::min(best, aim)))
                best = at;
        }
        if (best > cuts.back() + window / 2 && best + window / 2 < d.size()) cuts.push_back(best);
    }
    cuts.push_back(d.size());
    return cuts;
}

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
    std::size_t next = 0;
    std::mutex taking;
    std::exception_ptr failure;  // the first window that failed (memory, say): the others stop, and it is thrown on here
    auto work = [&] {
        for (;;) {
            std::size_t mine;
            {
                const std::lock_guard<std::mutex> lock(taking);
                if (next == count) return;
                mine = next++;
            }
            try {
                const Diagram w = part(d, cuts[mine], cuts[mine + 1]);
                fits[mine] = read(w, noise, windowOptions(d, w, mine == 0, mine + 1 == count, how));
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
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started, and this one, take the rest
        }
    }
    work();
    for (std::thread& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
    // A window read as nothing (none can be, but a hostile file may find a way): the whole read at once.
    for (std::size_t i = 0; i < count; ++i)
        if (fits[i].elements.empty() || fits[i].elementOf.size() != cuts[i + 1] - cuts[i]) return read(d, noise, how);
    // The windows end to end, then each seam fitted again, from the last so the indices before stay.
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
    // In order, each seam moved by what the refits before it changed; one inside the stretch
    // refitted for the seam before it is already closed.
    std::ptrdiff_t moved = 0;
    std::size_t refittedTo = 0;
    for (const std::size_t seam : seams) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(seam) + moved;
        const std::size_t m = fit.elements.size();
        if (at < 1 || static_cast<std::size_t>(at) + 1 > m || static_cast<std::size_t>(at) - 1 < refittedTo) continue;
        const auto k = static_cast<std::size_t>(at);
        const std::vector<PlanElement> around(fit.elements.begin() + static_cast<std::ptrdiff_t>(k - 1),
                                              fit.elements.begin() + static_cast<std::ptrdiff_t>(k + 1));
        fit = refitStretch(fit, k - 1, k + 1, around, d, how);
        const std::ptrdiff_t change = static_cast<std::ptrdiff_t>(fit.elements.size()) - static_cast<std::ptrdiff_t>(m);
        moved += change;
        refittedTo = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(std::min(m, k + 1 + heldAround)) + change);
    }
    return fit;
}

}  // namespace alignment_steps
