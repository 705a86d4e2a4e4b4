// The plan's elements fitted to the route's positions: least squares on the heading
// diagram for a start, then Gauss-Newton on the positions themselves, so that the placed
// track follows the route over any length with no drift to take out afterwards. The
// centre line is the route blurred: an arc's centre line lies blurVariance / 2R inside it,
// and the fit expects it there.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/model.h"
#include "trackcheck/numeric.h"

namespace alignment {

namespace {

constexpr int iterationsAtMost = 8;
constexpr double breakStep = 0.01;        // metres, for the finite differences
constexpr double shortestAfterMove = 5;   // metres a piece keeps
constexpr double curvatureAtMost = 1 / 10.0;  // 1/m
constexpr double sampleMoveAtMost = 2;   // metres a sample moves along the track in one step
constexpr double endReach = 10;  // metres from each end over which the samples count for less
constexpr double endWeight = 3;  // the route's start pins where along it the track starts

// Adds w * row row^T and w * row * value to the normal equations.
void accumulate(std::vector<double>& normal, std::vector<double>& rhs, const std::vector<double>& row, double value, double w) {
    const std::size_t n = rhs.size();
    for (std::size_t a = 0; a < n; ++a) {
        if (row[a] == 0) continue;
        const double wa = w * row[a];
        rhs[a] += wa * value;
        double* line = &normal[a * n];
        for (std::size_t b = a; b < n; ++b) line[b] += wa * row[b];
    }
}

bool solveNormal(std::vector<double>& normal, std::vector<double>& rhs) {
    const std::size_t n = rhs.size();
    double largest = 0;
    for (std::size_t a = 0; a < n; ++a) largest = std::max(largest, normal[a * n + a]);
    for (std::size_t a = 0; a < n; ++a) {
        normal[a * n + a] += 1e-12 * largest + 1e-18;  // a unknown the samples do not reach stays put
        for (std::size_t b = 0; b < a; ++b) normal[a * n + b] = normal[b * n + a];
    }
    return numeric::solveLinear(normal, rhs, n);
}

// The blur's kernel on the samples: three moving averages are near enough a Gaussian.
std::vector<double> blurred(const std::vector<double>& values, double variance) {
    if (!(variance > 0)) return values;
    const double sigma = std::sqrt(variance) / sampleStep;
    const auto reach = static_cast<std::ptrdiff_t>(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (std::ptrdiff_t k = -reach; k <= reach; ++k) kernel.push_back(std::exp(-0.5 * k * k / (sigma * sigma))), sum += kernel.back();
    for (double& w : kernel) w /= sum;
    const auto n = static_cast<std::ptrdiff_t>(values.size());
    std::vector<double> out(values.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double v = 0;
        for (std::ptrdiff_t k = -reach; k <= reach; ++k) v += kernel[static_cast<std::size_t>(k + reach)] * values[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i + k, 0, n - 1))];
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

}  // namespace

void fitValues(RateModel& model, const std::vector<double>& v, const std::vector<double>& s, std::size_t from, std::size_t to,
               bool fixedStart) {
    const Unknowns u = unknownsOf(model, fixedStart);
    const std::size_t first = fixedStart ? 1 : 0, size = u.count - first;
    if (size == 0) return;
    std::vector<double> normal(size * size, 0), rhs(size, 0), row, part(size);
    RateWalker walker(model, &u);
    double held;
    for (std::size_t i = from; i <= to; ++i) {
        walker.advance(s[i]);
        walker.row(row, held);
        const double fixed = held + (fixedStart ? model.startValue : 0);
        std::copy(row.begin() + static_cast<std::ptrdiff_t>(first), row.end(), part.begin());
        accumulate(normal, rhs, part, v[i] - fixed, 1);
    }
    if (!solveNormal(normal, rhs)) return;
    std::vector<double> values = unknownValues(model, u);
    for (std::size_t k = 0; k < size; ++k) values[k + first] = rhs[k];
    applyUnknowns(model, u, values);
}

FitResult fitPlan(Plan& plan, const Diagram& d, const std::vector<double>& sIn, std::size_t from, std::size_t to,
                  double blurVariance, bool fixedStart, const std::vector<bool>* heldRates, bool routeEnd) {
    RateModel& model = plan.heading;
    Unknowns u = unknownsOf(model, fixedStart);
    if (heldRates)
        for (std::size_t j = 0; j < model.size(); ++j)
            if ((*heldRates)[j]) {
                for (std::size_t k = 0; k < model.size(); ++k) {  // every piece that shares the held rate holds it
                    if (k != j && u.from[k] >= 0 && u.from[k] == u.from[j]) u.from[k] = -1;
                    if (k != j && u.to[k] >= 0 && u.to[k] == u.from[j]) u.to[k] = -1;
                }
                u.from[j] = u.to[j] = -1;
            }
    // Columns: the position (2, unless held), then the heading's unknowns (the start one unless held).
    const std::size_t positionColumns = fixedStart ? 0 : 2, first = fixedStart ? 1 : 0;
    const std::size_t headingColumns = positionColumns + u.count - first, size = headingColumns;
    std::vector<double> s(sIn.begin() + static_cast<std::ptrdiff_t>(from), sIn.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    const std::size_t n = s.size();
    std::vector<double> curvature(n), dx, dy, row(size), normal, rhs;
    FitResult result, savedResult;
    Plan saved;
    std::vector<double> savedS, step, savedAlong;
    double scale = 1;
    // The step from the saved plan, scaled: false once it no longer changes anything.
    auto apply = [&](double by) {
        std::vector<double> values = unknownValues(model, u);
        std::size_t c = 0;
        double change = 0;
        if (!fixedStart) {
            plan.x0 += by * step[c++], plan.y0 += by * step[c++];
            change = std::max({change, std::fabs(step[0]), std::fabs(step[1])});
        }
        bool small = true;
        for (std::size_t q = first; q < u.count; ++q) {
            small = small && std::fabs(step[c]) < 1e-9;
            values[q] += by * step[c++];
            if (q > 0) values[q] = std::clamp(values[q], -curvatureAtMost, curvatureAtMost);  // no track turns tighter
        }
        applyUnknowns(model, u, values);
        // Each sample moves along the track as it now lies to the foot of its perpendicular, and
        // the track ends where the route's last sample does: its length is the route's.
        std::vector<double> moves(n, 0);
        {
            PlanWalker walker(plan);
            for (std::size_t i = 1; i < n; ++i) {
                walker.advance(s[i]);
                const double theta = walker.heading(), tx = std::cos(theta), ty = std::sin(theta);
                const double pull = blurVariance / 2 * walker.curvature();
                const double cx = walker.x() - pull * ty, cy = walker.y() + pull * tx;
                moves[i] = std::clamp((d.x[from + i] - cx) * tx + (d.y[from + i] - cy) * ty, -sampleMoveAtMost, sampleMoveAtMost);
            }
        }
        for (std::size_t i = 1; i < n; ++i) {
            s[i] = i + 1 < n ? std::clamp(s[i] + moves[i], s[i - 1], s.back()) : std::max(s[i] + moves[i], s[i - 1] + 1e-3);
            change = std::max(change, std::fabs(moves[i]) * 1e-3);
        }
        if (s.back() > model.bounds[model.size() - 1] + 1) model.bounds.back() = s.back();
        return !(change < 1e-5 && small);
    };
    for (int iteration = 0; iteration <= iterationsAtMost; ++iteration) {
        {
            PlanWalker walker(plan);
            for (std::size_t i = 0; i < n; ++i) walker.advance(s[i]), curvature[i] = walker.curvature();
        }
        const std::vector<double> blur = blurred(curvature, blurVariance);
        normal.assign(size * size, 0), rhs.assign(size, 0);
        PlanWalker walker(plan, &u);
        result = {};
        std::vector<double> along(n);
        for (std::size_t i = 0; i < n; ++i) {
            walker.advance(s[i]);
            const double theta = walker.heading(), tx = std::cos(theta), ty = std::sin(theta), nx = -ty, ny = tx;
            const double pull = blurVariance / 2 * blur[i];
            const double cx = walker.x() + pull * nx, cy = walker.y() + pull * ny;
            const std::size_t k = from + i;
            const double ex = d.x[k] - cx, ey = d.y[k] - cy;
            walker.positionRow(dx, dy);
            const double normalError = ex * nx + ey * ny;
            along[i] = ex * tx + ey * ty;
            const double off = std::fabs(normalError);
            if (off > result.worst) result.worst = off, result.worstSample = k;
            auto fill = [&](double ax, double ay) {  // the row of the error along (ax, ay)
                std::size_t c = 0;
                if (!fixedStart) row[c++] = ax, row[c++] = ay;
                for (std::size_t q = first; q < u.count; ++q) row[c++] = ax * dx[q] + ay * dy[q];
            };
            // The centre line is least sure near its ends: the elements there follow the rest.
            const double fromEnd = std::min(fixedStart ? INFINITY : s[i] - s.front(), routeEnd ? s.back() - s[i] : INFINITY);
            const double weight = std::clamp(fromEnd / endReach, 0.1, 1.0);
            result.squaredError += weight * normalError * normalError;
            fill(nx, ny), accumulate(normal, rhs, row, normalError, weight);
            if (i == 0 && !fixedStart) fill(tx, ty), accumulate(normal, rhs, row, along[i], endWeight * endWeight);
        }
        // A step that made the fit worse is taken back and taken again, shorter.
        if (iteration > 0 && !(result.squaredError <= savedResult.squaredError * (1 + 1e-12) + 1e-15)) {
            plan = saved, s = savedS, result = savedResult;
            scale /= 4;
            if (scale < 1.0 / 256 || iteration == iterationsAtMost) break;
            apply(scale);
            continue;
        }
        if (iteration == iterationsAtMost || !solveNormal(normal, rhs)) break;
        saved = plan, savedS = s, savedResult = result, step = rhs, savedAlong = along;
        scale = std::min(1.0, scale * 4);
        if (!apply(scale) && iteration > 1) break;
    }
    return result;
}

}  // namespace alignment
