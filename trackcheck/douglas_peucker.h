// Douglas-Peucker with a bound on its work, shared by the simplify filter (points in 3D)
// and the alignment (a function of distance).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A span of more than this many points is cut at its middle, which is kept, before it is
// scanned: a point more never breaks the tolerance, and so no input costs more than this
// many scans a point.
constexpr std::size_t longestScan = 512;

// Which of n points to keep so that none dropped lies further than tolerance from the line
// between its kept neighbours; the first and last are kept. farthest(from, to) gives the
// index strictly between them that lies furthest from their line, and its distance. An
// explicit stack, so that no input can exhaust the call stack.
template <typename Farthest>
std::vector<bool> douglasPeucker(std::size_t n, double tolerance, Farthest farthest) {
    std::vector<bool> keep(n, false);
    if (n == 0) return keep;
    keep[0] = keep[n - 1] = true;
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, n - 1}};
    while (!spans.empty()) {
        const auto [from, to] = spans.back();
        spans.pop_back();
        if (to <= from + 1) continue;
        std::size_t at = from + (to - from) / 2;
        if (to - from <= longestScan) {
            const std::pair<std::size_t, double> worst = farthest(from, to);
            if (!(worst.second > tolerance)) continue;
            at = worst.first;
        }
        keep[at] = true;
        spans.push_back({from, at});
        spans.push_back({at, to});
    }
    return keep;
}
