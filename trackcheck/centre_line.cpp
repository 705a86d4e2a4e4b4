// The centre line: records into cells by distance, cells smoothed, ends continued.
#include "trackcheck/centre_line.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/large_vector.h"

namespace {

constexpr double cellsPerScale = 10;
constexpr double boxWidthPerScale = 0.7;  // three passes leave under 5 % of a wavelength of one scale, and less below
constexpr int boxPasses = 3;
constexpr double endFitScales = 4;        // the quadratic at each end spans this many scales
constexpr double breakScales = 2;         // a step longer than this is not smoothed across
constexpr double pointsPerScale = 10;     // the centre line's points, for the figures and the drawing

double distance3(const TrackPoint& a, const TrackPoint& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One moving average of `width` (odd) values; the first and last width/2 are left as they were.
void boxPass(std::vector<double>& values, std::vector<double>& scratch, std::size_t width) {
    const std::size_t half = width / 2, n = values.size();
    scratch = values;
    if (n < width) return;
    double sum = 0;
    for (std::size_t i = 0; i < width; ++i) sum += scratch[i];
    for (std::size_t i = half;; ++i) {
        values[i] = sum / static_cast<double>(width);
        if (i + half + 1 >= n) break;
        sum += scratch[i + half + 1] - scratch[i - half];
    }
}

void smoothed(std::vector<double>& values, std::vector<double>& scratch, std::size_t width) {
    for (int pass = 0; pass < boxPasses; ++pass) boxPass(values, scratch, width);
}

// Least-squares a + b t + c t^2 through (t_i, v_i) for three sets of values at once.
struct Quadratic {
    double coefficients[3][3] = {};  // [coordinate][power]
    double at(int coordinate, double t) const {
        const double* k = coefficients[coordinate];
        return k[0] + t * (k[1] + t * k[2]);
    }
};

Quadratic fitQuadratic(const std::vector<double>& t, const std::vector<double>* const values[3]) {
    Quadratic fit;
    const std::size_t n = t.size();
    const int degree = n >= 6 ? 2 : n >= 2 ? 1 : 0;
    double m[3][3] = {}, r[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double powers[3] = {1, t[i], t[i] * t[i]};
        for (int a = 0; a <= degree; ++a) {
            for (int b = 0; b <= degree; ++b) m[a][b] += powers[a] * powers[b];
            for (int c = 0; c < 3; ++c) r[c][a] += powers[a] * (*values[c])[i];
        }
    }
    // Gaussian elimination on the small normal equations, with partial pivoting.
    const int size = degree + 1;
    int order[3] = {0, 1, 2};
    for (int col = 0; col < size; ++col) {
        int pivot = col;
        for (int row = col + 1; row < size; ++row)
            if (std::fabs(m[order[row]][col]) > std::fabs(m[order[pivot]][col])) pivot = row;
        std::swap(order[col], order[pivot]);
        const double* top = m[order[col]];
        if (!(std::fabs(top[col]) > 0)) return fit;
        for (int row = col + 1; row < size; ++row) {
            double* lower = m[order[row]];
            const double factor = lower[col] / top[col];
            for (int k = col; k < size; ++k) lower[k] -= factor * top[k];
            for (int c = 0; c < 3; ++c) r[c][order[row]] -= factor * r[c][order[col]];
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int col = size - 1; col >= 0; --col) {
            double value = r[c][order[col]];
            for (int k = col + 1; k < size; ++k) value -= m[order[col]][k] * fit.coefficients[c][k];
            fit.coefficients[c][col] = value / m[order[col]][col];
        }
    return fit;
}

// Past each end, the end's quadratic with the residuals mirrored about the end, so that
// smoothing neither pulls the end in nor straightens a curve that runs up to it.
void continueEnds(double from, double to, std::int64_t base, double cell, std::size_t n, std::size_t pad, const Quadratic& head,
                  const Quadratic& tail, std::vector<double> (&values)[3]) {
    auto centreOf = [&](std::ptrdiff_t k) { return (static_cast<double>(base + k) + 0.5) * cell; };
    auto sampleAt = [&](int d, double along) {  // the cell means at a distance, between cell centres
        const double k = along / cell - 0.5 - static_cast<double>(base);
        if (!(k >= 0) || !(k <= static_cast<double>(n - 1))) return std::nan("");
        const auto low = static_cast<std::size_t>(k);
        const std::size_t high = std::min(low + 1, n - 1);
        return values[d][pad + low] + (k - static_cast<double>(low)) * (values[d][pad + high] - values[d][pad + low]);
    };
    struct Continued {
        std::size_t j;
        double value[3];
    };
    std::vector<Continued> continued;
    for (std::size_t j = 0; j < n + 2 * pad; ++j) {
        if (j == 2 * pad + 1 && n > 2 * pad + 1) j = n - 1;  // only the pads and the cells beside them continue an end
        const auto k = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(pad);
        const double along = centreOf(k);
        const bool before = k < 0 || along < from, after = k >= static_cast<std::ptrdiff_t>(n) || along > to;
        if (!before && !after) continue;
        const Quadratic& fit = before ? head : tail;
        const double end = before ? from : to;
        Continued c{j, {}};
        for (int d = 0; d < 3; ++d) {
            const double mirrored = sampleAt(d, 2 * end - along);
            const double residual = std::isnan(mirrored) ? 0 : mirrored - fit.at(d, end - along);
            c.value[d] = fit.at(d, along - end) - residual;
        }
        continued.push_back(c);
    }
    for (const Continued& c : continued)
        for (int d = 0; d < 3; ++d) values[d][c.j] = c.value[d];
}

}  // namespace

double CentreLine::pullIn(double scale) {
    const double cell = scale / cellsPerScale;
    const double width = 2 * std::max(0.0, std::round((boxWidthPerScale * scale / cell - 1) / 2)) + 1;
    // A discrete moving average of w cells spreads by (w^2 - 1) / 12 square cells, a cell by 1 / 12.
    return (boxPasses * (width * width - 1) / 12 + 1.0 / 12) * cell * cell / 2;
}

CentreLine::CentreLine(double scale) : scale_(scale), cell_(scale / cellsPerScale), chord_(cell_ / 2) {}

void CentreLine::add(const TrackPoint& p) {
    if (!any_) {
        any_ = true;
        origin_ = anchor_ = last_ = p;
        anchorAlong_ = 0;
        runs_.push_back({0, 0, p.line});
        cells_.push_back({0, 0, 0, 0, 0, p.line, 1, true});
        denseCells_ = 1;
        return;
    }
    // Distance along the track in chords of at least half a cell, so that the tick noise,
    // which is larger than a tick's step when walking, adds nothing to it.
    const double dx = p.x - last_.x, dy = p.y - last_.y, dz = p.z - last_.z;
    const bool longStep = dx * dx + dy * dy + dz * dz > breakScales * breakScales * scale_ * scale_;
    const double fromAnchor = distance3(p, anchor_);
    const double along = anchorAlong_ + fromAnchor;
    if (fromAnchor >= chord_) anchor_ = p, anchorAlong_ = along;
    const double x = p.x - origin_.x, y = p.y - origin_.y, z = p.z - origin_.z;
    // Past 2^62 cells (only on hostile files) every record shares the last cell.
    const double cellNumber = std::floor(along / cell_);
    const auto index = cellNumber < 0x1p62 ? static_cast<std::int64_t>(cellNumber) : std::int64_t{1} << 62;
    // Past 64 K cells the cells go at once to the room they can ever need, which is only
    // touched as it fills: no more copies as they grow.
    if (cells_.size() == cells_.capacity() && cells_.size() >= (std::size_t{1} << 16))
        regrow(cells_, cellsAtMost + 1, cellsAtMost + 1);
    if (longStep) {
        runs_.push_back({along, along, p.line});
        cells_.push_back({x, y, z, along, index, p.line, 1, true});
        ++denseCells_;
    } else if (index <= cells_.back().index) {
        Cell& cell = cells_.back();  // a record that stepped back stays in the cell reached
        cell.sumX += x, cell.sumY += y, cell.sumZ += z, cell.sumAlong += along;
        ++cell.count;
    } else {
        denseCells_ += static_cast<std::uint64_t>(index - cells_.back().index);
        cells_.push_back({x, y, z, along, index, p.line, 1, false});
    }
    last_ = p;
    runs_.back().to = along;
    runs_.back().lastLine = p.line;
    while (denseCells_ > cellsAtMost) coarsen();
}

void CentreLine::coarsen() {
    cell_ *= 2;
    std::size_t kept = 0;
    denseCells_ = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        Cell cell = cells_[i];
        cell.index /= 2;  // distances are never negative
        if (kept > 0 && !cell.runStart && cells_[kept - 1].index == cell.index) {
            Cell& into = cells_[kept - 1];
            into.sumX += cell.sumX, into.sumY += cell.sumY, into.sumZ += cell.sumZ, into.sumAlong += cell.sumAlong;
            into.count += cell.count;
            continue;
        }
        denseCells_ += cell.runStart ? 1 : static_cast<std::uint64_t>(cell.index - cells_[kept - 1].index);
        cells_[kept++] = cell;
    }
    cells_.resize(kept);
}

void CentreLine::finish(const std::function<void(const TrackPoint&)>& visit) {
    if (!any_) return;
    std::size_t first = 0, run = 0;
    for (std::size_t i = 1; i <= cells_.size(); ++i)
        if (i == cells_.size() || cells_[i].runStart) {
            smoothRun(first, i, runs_[run++], visit);
            first = i;
        }
    cells_.clear();
    cells_.shrink_to_fit();
    runs_.clear();
    runs_.shrink_to_fit();
    any_ = false;
}

void CentreLine::meanOf(const Cell& cell, double out[4]) {
    out[0] = cell.sumX / cell.count, out[1] = cell.sumY / cell.count, out[2] = cell.sumZ / cell.count;
    out[3] = cell.sumAlong / cell.count;
}

void CentreLine::resampleCells(std::size_t firstCell, std::size_t endCell, std::size_t pad, std::vector<double> (&values)[3]) const {
    const std::int64_t base = cells_[firstCell].index;
    const auto n = static_cast<std::size_t>(cells_[endCell - 1].index - base + 1);
    std::size_t c = firstCell;
    double a[4], b[4];
    meanOf(cells_[c], a);
    std::copy(a, a + 4, b);
    if (c + 1 < endCell) meanOf(cells_[c + 1], b);
    for (std::size_t k = 0; k < n; ++k) {
        const double along = (static_cast<double>(base + static_cast<std::ptrdiff_t>(k)) + 0.5) * cell_;
        while (c + 2 < endCell && b[3] < along) {
            std::copy(b, b + 4, a);
            meanOf(cells_[++c + 1], b);
        }
        const double t = b[3] > a[3] ? (along - a[3]) / (b[3] - a[3]) : 0;
        for (int d = 0; d < 3; ++d) values[d][pad + k] = a[d] + t * (b[d] - a[d]);
    }
}


void CentreLine::smoothRun(std::size_t firstCell, std::size_t endCell, const Run& run,
                           const std::function<void(const TrackPoint&)>& visit) {
    const std::int64_t base = cells_[firstCell].index;
    const auto n = static_cast<std::size_t>(cells_[endCell - 1].index - base + 1);
    const std::size_t width = 2 * static_cast<std::size_t>(std::max(0.0, std::round((boxWidthPerScale * scale_ / cell_ - 1) / 2))) + 1;
    const std::size_t pad = boxPasses * (width / 2) + 1;
    auto centreOf = [&](std::ptrdiff_t k) { return (static_cast<double>(base + k) + 0.5) * cell_; };
    // The cell means, each at the mean distance of its records, resampled at the cell
    // centres of an even grid between the pads.
    std::vector<double> values[3];
    for (auto& v : values) v.resize(n + 2 * pad);
    resampleCells(firstCell, endCell, pad, values);
    auto emit = [&](double x, double y, double z, std::uint64_t line) {
        visit({origin_.x + x, origin_.y + y, origin_.z + z, line});
    };

    // A quadratic through the cell means near each end, by distance from the end's record.
    const double fitSpan = endFitScales * scale_;
    auto endFit = [&](double end, bool atHead) {
        std::vector<double> t, part[3];
        for (std::size_t i = 0; i < endCell - firstCell; ++i) {
            double m[4];
            meanOf(cells_[atHead ? firstCell + i : endCell - 1 - i], m);
            if (std::fabs(m[3] - end) > fitSpan) break;
            t.push_back(m[3] - end);
            for (int d = 0; d < 3; ++d) part[d].push_back(m[d]);
        }
        const std::vector<double>* v[3] = {&part[0], &part[1], &part[2]};
        return fitQuadratic(t, v);
    };
    const Quadratic head = endFit(run.from, true), tail = endFit(run.to, false);
    emit(head.at(0, 0), head.at(1, 0), head.at(2, 0), cells_[firstCell].line);
    if (!(run.to - run.from > cell_)) return;

    continueEnds(run.from, run.to, base, cell_, n, pad, head, tail, values);

    std::vector<double> scratch;
    for (auto& v : values) smoothed(v, scratch, width);
    const auto stride = static_cast<std::int64_t>(std::max(1.0, std::round(scale_ / pointsPerScale / cell_)));
    std::size_t c = firstCell;
    for (std::size_t k = 0; k < n; ++k) {
        const double along = centreOf(static_cast<std::ptrdiff_t>(k));
        if ((base + static_cast<std::int64_t>(k)) % stride != 0 || along <= run.from || along >= run.to) continue;
        while (c + 1 < endCell && cells_[c + 1].index - base <= static_cast<std::int64_t>(k)) ++c;
        emit(values[0][pad + k], values[1][pad + k], values[2][pad + k], cells_[c].line);
    }
    emit(tail.at(0, 0), tail.at(1, 0), tail.at(2, 0), run.lastLine);
}
