// The connection's geometry: the ends fitted, the curve's three curvatures and its length
// solved by Newton's method, and its points integrated along it.
#include "trackcheck/connection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "trackcheck/text.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The result lies within -pi to pi, so a difference of 350 degrees comes back as -10 and its sign
// tells the side of the turn.
double wrapAngle(double angle) { return std::remainder(angle, 2 * pi); }

// Least squares for a polynomial of `n` terms in u: the coefficients, by Gaussian
// elimination on the normal equations (u is scaled to about 1 by the caller).
template <std::size_t n>
std::array<double, n> polynomialFit(const std::vector<std::pair<double, double>>& uv) {
    // Row r holds the normal equation for power r, with column n as its right-hand side. Entry (r,
    // c) is the sum of u to the power r + c, so one table of powers per point fills the whole
    // matrix.
    std::array<std::array<double, n + 1>, n> a{};
    for (const auto& [u, v] : uv) {
        double powers[2 * n] = {1};
        for (std::size_t i = 1; i < 2 * n; ++i) powers[i] = powers[i - 1] * u;
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) a[r][c] += powers[r + c];
            a[r][n] += powers[r] * v;
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        // The largest remaining entry of the column becomes the pivot, which avoids dividing by a
        // small one and magnifying rounding errors.
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        // Written as a negated comparison so that a NaN pivot is caught along with a zero one;
        // both give all coefficients as 0.
        if (!(std::fabs(a[c][c]) > 1e-300)) return {};
        // The column is cleared above the pivot as well as below, so no back substitution is
        // needed and each coefficient is a single division at the end.
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, n> result{};
    for (std::size_t i = 0; i < n; ++i) result[i] = a[i][n] / a[i][i];
    return result;
}

// The curve in its own frame: starting at the origin heading along +x.
struct Shape {
    // The curvature k[0..3] holds at 0, a third, two thirds and the whole length and is linear
    // between, so the heading is its integral: quadratic within each third.
    double length;
    double k[4];
    double headingAt(double s) const {
        const double third = length / 3;
        double heading = 0;
        std::size_t i = 0;
        // Whole thirds before s add their mean curvature times their length. Stopping at i = 2
        // keeps k[i + 1] in range even at s = length. For length 30 and s = 15, the first third
        // adds (k[0] + k[1]) / 2 * 10, and the remaining 5 m are integrated from k[1].
        for (; i < 2 && s > (i + 1) * third; ++i) heading += (k[i] + k[i + 1]) / 2 * third;
        const double t = s - i * third;
        return heading + k[i] * t + (k[i + 1] - k[i]) * t * t / (2 * third);
    }
    // From s0 to s1, the way the position moves: Gauss-Legendre on pieces of at most half a metre.
    void advance(double s0, double s1, double& x, double& y) const {
        static const double nodes[3] = {-0.7745966692414834, 0, 0.7745966692414834};
        static const double weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
        // At least one piece, so an empty stretch gives h = 0 and moves nothing instead of
        // dividing by zero.
        const int pieces = std::max(1, static_cast<int>(std::ceil((s1 - s0) / 0.5)));
        const double h = (s1 - s0) / pieces;
        for (int p = 0; p < pieces; ++p) {
            const double middle = s0 + (p + 0.5) * h;
            for (int g = 0; g < 3; ++g) {
                const double heading = headingAt(middle + nodes[g] * h / 2);
                x += weights[g] * h / 2 * std::cos(heading);
                y += weights[g] * h / 2 * std::sin(heading);
            }
        }
    }
};

// The shape of a given length and difference between its inner curvatures that turns by
// `turn`: its two inner curvatures follow from the turn.
Shape shapeOf(double length, double difference, double turn, double k0, double k3) {
    // The turn is length / 6 * (k0 + 2 k1 + 2 k2 + k3), solved here for k1 + k2. With turn 0.6,
    // length 60, both end curvatures 0 and no difference, the sum is 0.03 and each inner curvature
    // 0.015; the thirds then turn 0.15, 0.3 and 0.15, which is 0.6 again.
    const double sum = (6 * turn / length - k0 - k3) / 2;
    return {length, {k0, (sum + difference) / 2, (sum - difference) / 2, k3}};
}

// The length a curve turning `turn` and moving `across` sideways needs at radius `radius`, roughly.
double lengthNeeded(double turn, double across, double radius) {
    // The first term is the arc that makes the turn. The second is an S of two opposite arcs
    // shifting the track sideways: at radius 150 and 6 m across it gives 2 * sqrt(900) = 60 m.
    return std::max(std::fabs(turn) * radius, 2 * std::sqrt(radius * std::fabs(across)));
}

}  // namespace

namespace {

// x, y and z as quartics in the distance back from the end, fitted over `window` metres;
// the end's heading, curvature and grade are their derivatives there.
void fitEndOver(const std::vector<EndPoint>& towardEnd, double window, TrackEnd& end) {
    // back[j] is the distance along the points from the end to the j-th point before it, so it
    // runs in the opposite order to towardEnd. The points must not be empty.
    std::vector<double> back{0};
    std::size_t first = towardEnd.size() - 1;
    while (first > 0) {
        const EndPoint &a = towardEnd[first - 1], &b = towardEnd[first];
        const double along = back.back() + std::hypot(b.x - a.x, b.y - a.y);
        if (along > window) break;
        back.push_back(along);
        --first;
    }
    const double span = back.back();
    // With no second point inside the window, or all of them in one place, there is no direction
    // to fit, and the end keeps the heading, curvature and grade it had.
    if (!(span > 0)) return;
    const EndPoint& last = towardEnd.back();
    std::vector<std::pair<double, double>> xs, ys, zs;
    for (std::size_t i = first; i < towardEnd.size(); ++i) {
        // Positions are taken relative to the last point and divided by the span too, which keeps
        // the normal equations well scaled; the slopes are unchanged by this, but curvature must
        // be divided by the span again.
        const double u = -back[towardEnd.size() - 1 - i] / span;  // -1 at the far point, 0 at the end
        xs.push_back({u, (towardEnd[i].x - last.x) / span});
        ys.push_back({u, (towardEnd[i].y - last.y) / span});
        zs.push_back({u, (towardEnd[i].z - last.z) / span});
    }
    // A quartic has five coefficients, so eight points leave some to average out noise. With
    // fewer, the chord gives the heading and the curvature is taken as 0.
    if (xs.size() >= 8) {
        const auto x = polynomialFit<5>(xs), y = polynomialFit<5>(ys);
        const double speed2 = x[1] * x[1] + y[1] * y[1];
        end.heading = std::atan2(y[1], x[1]);
        // x[2] and y[2] are half the second derivatives, hence the factor 2; the last division
        // turns curvature per span into curvature per metre.
        end.curvature = 2 * (x[1] * y[2] - y[1] * x[2]) / std::pow(speed2, 1.5) / span;
    } else {
        end.heading = std::atan2(last.y - towardEnd[first].y, last.x - towardEnd[first].x);
        end.curvature = 0;
    }
    // Height is fitted by a straight line, whose slope is rise over horizontal distance because
    // both were divided by the same span.
    end.grade = polynomialFit<2>(zs)[1];
}

}  // namespace

// An empty list gives a TrackEnd of zeros. The window must be at least 12 m, since it is the upper
// bound of a clamp whose lower bound is 12.
TrackEnd fitEnd(const std::vector<EndPoint>& towardEnd, double window) {
    TrackEnd end;
    if (towardEnd.empty()) return end;
    end.x = towardEnd.back().x, end.y = towardEnd.back().y, end.z = towardEnd.back().z;
    fitEndOver(towardEnd, window, end);
    // A tight curve turns too far over the window for the quartics: fit again over less of it.
    const double turning = std::clamp(0.5 / std::max(std::fabs(end.curvature), 1e-9), 12.0, window);
    if (turning < window) fitEndOver(towardEnd, turning, end);
    return end;
}

// Both ends must already have been fitted, as their curvatures choose the window. Only heading and
// curvature are replaced; grades stay as they were.
void fitAcrossGap(const std::vector<EndPoint>& towardEnd, const std::vector<EndPoint>& fromStart, double endBack,
                  double startOn, TrackEnd& end, TrackEnd& start, double window) {
    // With too few points on either side the separate fits stand unchanged.
    if (towardEnd.size() < 8 || fromStart.size() < 8) return;
    const double tightest = std::max({std::fabs(end.curvature), std::fabs(start.curvature), 1e-9});
    // The window reaches at least 10 m beyond where either pose is taken, so the quintic is read
    // inside its points and not at their edge, where it is least sure.
    window = std::max(std::clamp(0.5 / tightest, 12.0, window), std::max(endBack, startOn) + 10);
    const EndPoint &a = towardEnd.back(), &b = fromStart.front();
    // Distance s is 0 at the end and gap at the start. Centring on the middle and dividing by
    // window + middle brings every point's u within -1 to 1.
    const double gap = std::hypot(b.x - a.x, b.y - a.y), middle = gap / 2, scale = window + middle;
    std::vector<std::pair<double, double>> xs, ys;
    auto add = [&](const EndPoint& p, double s) {
        xs.push_back({(s - middle) / scale, (p.x - a.x) / scale});
        ys.push_back({(s - middle) / scale, (p.y - a.y) / scale});
    };
    double along = 0;
    // Walks back from the end, so distances before it are negative; a point is added only while
    // the distance reached is within the window.
    for (std::size_t i = towardEnd.size(); i-- > 0 && along <= window;) {
        add(towardEnd[i], -along);
        if (i > 0) along += std::hypot(towardEnd[i].x - towardEnd[i - 1].x, towardEnd[i].y - towardEnd[i - 1].y);
    }
    along = 0;
    for (std::size_t i = 0; i < fromStart.size() && along <= window; ++i) {
        add(fromStart[i], gap + along);
        if (i + 1 < fromStart.size()) along += std::hypot(fromStart[i + 1].x - fromStart[i].x, fromStart[i + 1].y - fromStart[i].y);
    }
    const auto x = polynomialFit<6>(xs), y = polynomialFit<6>(ys);
    auto poseAt = [&](double s, TrackEnd& pose) {
        // These are full derivatives, so unlike in fitEndOver the curvature has no factor 2;
        // dividing by scale returns it to 1/m.
        const double u = (s - middle) / scale;
        double d1x = 0, d1y = 0, d2x = 0, d2y = 0;
        for (std::size_t k = 1; k < 6; ++k) {
            d1x += k * x[k] * std::pow(u, static_cast<double>(k - 1));
            d1y += k * y[k] * std::pow(u, static_cast<double>(k - 1));
            if (k >= 2) {
                d2x += k * (k - 1) * x[k] * std::pow(u, static_cast<double>(k - 2));
                d2y += k * (k - 1) * y[k] * std::pow(u, static_cast<double>(k - 2));
            }
        }
        pose.heading = std::atan2(d1y, d1x);
        pose.curvature = (d1x * d2y - d1y * d2x) / std::pow(d1x * d1x + d1y * d1y, 1.5) / scale;
    };
    poseAt(-endBack, end);
    poseAt(gap + startOn, start);
}

// Run the other way, a left curve becomes a right one and a climb a descent, so both signs flip. A
// heading of 30 degrees becomes -150.
TrackEnd turnedRound(const TrackEnd& end) {
    TrackEnd round = end;
    round.heading = wrapAngle(end.heading + pi);
    round.curvature = -end.curvature;
    round.grade = -end.grade;
    return round;
}

// Curvature is linear between the four values, so its largest size is at one of them and no point
// between needs checking.
double Connection::tightestRadius() const {
    double most = 0;
    for (double k : curvature) most = std::max(most, std::fabs(k));
    return most > 0 ? 1 / most : std::numeric_limits<double>::infinity();
}

// Heights: a cubic in horizontal distance meeting both ends' heights and grades.
double Connection::heightAt(double s) const {
    // A connection of no length has one height, and dividing by the length below would fail.
    if (!(length > 0)) return from.z;
    const double t = s / length, t2 = t * t, t3 = t2 * t;
    // The grades are multiplied by the length because the cubic is in t, which runs from 0 to 1,
    // while a grade is per metre.
    return (2 * t3 - 3 * t2 + 1) * from.z + (t3 - 2 * t2 + t) * length * from.grade + (-2 * t3 + 3 * t2) * to.z +
           (t3 - t2) * length * to.grade;
}

double Connection::steepestGrade() const {
    if (!(length > 0)) return 0;
    // z'(t)/L is a quadratic in t: its largest size is at an end or at its vertex.
    const double dz = to.z - from.z, g0 = from.grade, g1 = to.grade;
    // The derivative of heightAt by distance: it equals g0 at t = 0 and g1 at t = 1.
    auto slope = [&](double t) {
        return (6 * t - 6 * t * t) * dz / length + (3 * t * t - 4 * t + 1) * g0 + (3 * t * t - 2 * t) * g1;
    };
    double steepest = std::max(std::fabs(slope(0)), std::fabs(slope(1)));
    const double curve = 12 * dz / length - 6 * g0 - 6 * g1;  // where the slope's derivative is 0
    // Without a quadratic term the slope is linear and the ends already give its largest size; the
    // test also avoids dividing by nearly 0.
    if (std::fabs(curve) > 1e-15) {
        // Level ends 1 m apart in height over 50 m put the vertex at 0.12 / 0.24 = 0.5, where the
        // slope is 0.03: 3 %, against an average of 2 %.
        const double vertex = (6 * dz / length - 4 * g0 - 2 * g1) / curve;
        if (vertex > 0 && vertex < 1) steepest = std::max(steepest, std::fabs(slope(vertex)));
    }
    return 100 * steepest;
}

namespace {

// Newton's method on the length and the inner curvatures' difference, the turn holding their
// sum, from a circle through both ends and from a transition between their curvatures: the
// shape that reaches `ahead`, `across` from this end, or none.
std::optional<Shape> solveShape(double ahead, double across, double gap, double turn, double k0, double k3) {
    // Walks the shape from the origin and leaves in ex and ey how far its far end lies from the
    // target; the solver drives both to 0.
    auto miss = [&](const Shape& shape, double& ex, double& ey) {
        ex = 0, ey = 0;
        shape.advance(0, shape.length, ex, ey);
        ex -= ahead, ey -= across;
    };
    // Arc length over a chord of `gap`: for 90 degrees and 100 m it is about 111 m. Near no turn
    // the quotient tends to 0 / 0, so the gap itself is used.
    const double circle = std::fabs(turn) > 1e-9 ? gap * (turn / 2) / std::sin(turn / 2) : gap;
    // A straight run of curvature from k0 to k3 makes k1 - k2 equal to -(k3 - k0) / 3. The second
    // start, equal inner curvatures, is tried only when the first is not accepted.
    for (const double difference : {-(k3 - k0) / 3, 0.0}) {
        double length = std::max(circle, gap), u = difference, ex, ey;
        miss(shapeOf(length, u, turn, k0, k3), ex, ey);
        for (int iteration = 0; iteration < 60 && std::hypot(ex, ey) > 1e-7 * std::max(1.0, gap); ++iteration) {
            // The derivatives are measured by small steps. The end's sideways shift grows with
            // curvature times length squared, so du shrinks with the square to keep that shift
            // alike at any length.
            const double dl = 1e-6 * length, du = 1e-4 / (length * length);
            double lx, ly, ux, uy;
            miss(shapeOf(length + dl, u, turn, k0, k3), lx, ly);
            miss(shapeOf(length, u + du, turn, k0, k3), ux, uy);
            const double j11 = (lx - ex) / dl, j21 = (ly - ey) / dl, j12 = (ux - ex) / du, j22 = (uy - ey) / du;
            const double det = j11 * j22 - j12 * j21;
            // If the two unknowns move the end along the same line, or a value is NaN, there is no
            // step to solve for and the next start is tried.
            if (!(std::fabs(det) > 0)) break;
            const double stepL = -(j22 * ex - j12 * ey) / det, stepU = -(-j21 * ex + j11 * ey) / det;
            double t = 1, nx = 0, ny = 0, nl = length, nu = u;
            // A full Newton step can overshoot, so it is halved until the miss shrinks. The length
            // is held at `gap` or more, as no curve is shorter than its chord.
            for (int halving = 0; halving < 30; ++halving, t /= 2) {
                nl = std::max(gap, length + t * stepL), nu = u + t * stepU;
                miss(shapeOf(nl, nu, turn, k0, k3), nx, ny);
                if (std::hypot(nx, ny) < std::hypot(ex, ey)) break;
            }
            if (!(std::hypot(nx, ny) < std::hypot(ex, ey))) break;
            length = nl, u = nu, ex = nx, ey = ny;
        }
        // Slightly looser than the loop's own limit, so a start that stalled just short of it
        // still counts. The length cap turns down solutions that reach the end by a long detour or
        // loop.
        if (std::hypot(ex, ey) <= 1e-6 * std::max(1.0, gap) && length <= 3 * gap + 1) return shapeOf(length, u, turn, k0, k3);
    }
    return std::nullopt;
}

}  // namespace

ConnectionAttempt connect(const TrackEnd& from, const TrackEnd& to, std::optional<double> minRadius,
                          std::optional<double> maxGrade) {
    ConnectionAttempt attempt;
    const double dx = to.x - from.x, dy = to.y - from.y, gap = std::hypot(dx, dy);
    const double c = std::cos(from.heading), s = std::sin(from.heading);
    // The gap in this end's own frame, along its heading and to its left, which is the frame Shape
    // works in.
    const double ahead = dx * c + dy * s, across = -dx * s + dy * c;
    const double turn = wrapAngle(to.heading - from.heading);
    const double aheadOfTo = dx * std::cos(to.heading) + dy * std::sin(to.heading);
    const double radius = std::max(floorRadius, minRadius.value_or(0));
    // Ends that coincide are joined by a connection of length 0, for which connectionPoints visits
    // nothing.
    if (!(gap > 1e-6)) {
        Connection none;
        none.from = from, none.to = to;
        attempt.connection = none;
        return attempt;
    }
    // The far end must lie ahead as seen along both headings, and the turn may be at most 150
    // degrees; this also keeps sin(turn / 2) well away from trouble in solveShape.
    if (!(ahead > 0) || !(aheadOfTo > 0) || std::fabs(turn) > 5 * pi / 6) {
        attempt.refusal = formatted("the ends point away from each other (the next begins %.1f m %s this end, heading "
                                    "%.0f degrees %s): turn one of them round, or leave one out",
                                    gap, ahead > 0 ? "ahead of" : "behind", std::fabs(turn) * 180 / pi,
                                    turn > 0 ? "to the left" : "to the right");
        return attempt;
    }

    const std::optional<Shape> solved = solveShape(ahead, across, gap, turn, from.curvature, to.curvature);
    const double needs = lengthNeeded(turn, across, radius);
    if (!solved) {
        attempt.refusal = formatted("the gap is too short for the turn (the ends turn %.0f degrees and lie %.1f m apart "
                                    "sideways): at R %.0f m that takes about %.0f m",
                                    std::fabs(turn) * 180 / pi, std::fabs(across), radius, needs);
        return attempt;
    }
    Connection connection;
    connection.from = from, connection.to = to;
    connection.length = solved->length;
    std::copy(solved->k, solved->k + 4, connection.curvature);
    const double tightest = connection.tightestRadius();
    // The solver knows nothing of the limits, so radius and grade are checked on the finished
    // curve.
    if (tightest < radius) {
        const double longer = lengthNeeded(turn, across, radius);
        // --min-radius is blamed only if it is what the curve breaks: with it at 15 m, a curve of
        // R 18 m is refused for floorRadius instead.
        attempt.refusal =
            minRadius && tightest < *minRadius
                ? formatted("it would take a curve of R %.1f m, tighter than --min-radius %g m: that radius needs a gap "
                            "of about %.0f m", tightest, *minRadius, std::max(longer, gap))
                : formatted("it would take a curve of R %.1f m, tighter than a train can turn (R %g m): that needs a gap "
                            "of about %.0f m", tightest, floorRadius, std::max(longer, gap));
        return attempt;
    }
    if (maxGrade && connection.steepestGrade() > *maxGrade) {
        attempt.refusal = formatted("it would take a grade of %.1f %%, steeper than --max-grade %g %%: the ends differ "
                                    "by %.1f m in height, which needs about %.0f m",
                                    connection.steepestGrade(), *maxGrade, to.z - from.z,
                                    std::fabs(to.z - from.z) / (*maxGrade / 100));
        return attempt;
    }
    attempt.connection = connection;
    return attempt;
}

void connectionPoints(const Connection& connection, double spacing,
                      const std::function<void(double x, double y, double z)>& visit) {
    // No length or no positive spacing means no points, and the division below is never reached
    // with them.
    if (!(connection.length > 0) || !(spacing > 0)) return;
    const Shape shape{connection.length, {connection.curvature[0], connection.curvature[1], connection.curvature[2],
                                          connection.curvature[3]}};
    // A hair under the spacing, so that rounding never makes a step longer than it.
    const auto steps = static_cast<long long>(std::ceil(connection.length / spacing * (1 + 1e-9) + 1e-9));
    const double c = std::cos(connection.from.heading), s = std::sin(connection.from.heading);
    double x = 0, y = 0, at = 0;
    // Starting at 1 and stopping before `steps` leaves out both ends. A 10 m length at 2.5 m
    // spacing is nudged from 4 steps to 5, giving points at 2, 4, 6 and 8 m.
    for (long long i = 1; i < steps; ++i) {
        // Computed from i and not by adding steps up, so rounding does not accumulate.
        const double next = connection.length * static_cast<double>(i) / static_cast<double>(steps);
        // x and y carry on from the previous point, so only the new stretch is integrated each
        // time.
        shape.advance(at, next, x, y);
        at = next;
        visit(connection.from.x + x * c - y * s, connection.from.y + x * s + y * c, connection.heightAt(at));
    }
}
