// The steady test over a whole window (two records a step, its weights kept) against onMotion
// for each record of it, as the events were found before: the same answer on every window.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "trackcheck/motion.h"

namespace {

struct Window {
    std::vector<double> x, y, z;
    std::vector<std::uint64_t> line;
    std::size_t middle;
};

// onMotion for each record in turn, through the first, the middle-th and the last.
bool eachOnMotion(const Window& w, double within) {
    const std::size_t n = w.line.size();
    auto point = [&](std::size_t k) { return TrackPoint{w.x[k], w.y[k], w.z[k], w.line[k]}; };
    for (std::size_t k = 0; k < n; ++k)
        if (!onMotion(point(0), point(w.middle), point(n - 1), point(k), within)) return false;
    return true;
}

bool wholeWindow(MotionWindow& test, const Window& w, double within) {
    return test.allOn(w.x.data(), w.y.data(), w.z.data(), w.line.data(), w.line.size(), w.middle, within);
}

constexpr double within = 0.12;

// Each way the processor may take: two records a step, and four where it has AVX.
class MotionWindowSteps : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !MotionWindow(true).fourRecordsAStep()) GTEST_SKIP() << "this processor has no AVX";
    }
};

INSTANTIATE_TEST_SUITE_P(MotionWindow, MotionWindowSteps, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "FourRecordsAStep" : "TwoRecordsAStep"; });

TEST_P(MotionWindowSteps, AgreesWithEachRecordOnMotionOnRandomWindows) {
    std::mt19937_64 random(32);
    std::uniform_real_distribution<double> unit(0, 1);
    MotionWindow test(GetParam());  // one for all, as the event stage keeps it: its weights carried from window to window
    ASSERT_EQ(test.fourRecordsAStep(), GetParam());
    int on = 0, off = 0;
    std::uint64_t first = 1;
    for (int round = 0; round < 20000; ++round) {
        Window w;
        // mostly the full window on consecutive lines, as a recording gives them; else a shorter one, or lines skipped
        const std::size_t n = unit(random) < 0.7 ? MotionWindow::most : 3 + static_cast<std::size_t>(unit(random) * (MotionWindow::most - 2));
        const bool skips = unit(random) < 0.2;
        w.middle = unit(random) < 0.7 ? n / 2 : 1 + static_cast<std::size_t>(unit(random) * static_cast<double>(n - 2));
        first = unit(random) < 0.1 ? static_cast<std::uint64_t>(unit(random) * 1e12) : first + 1;
        const double base = unit(random) < 0.5 ? 0 : (unit(random) - 0.5) * 2e6;
        const double speed = unit(random) * 0.8, turn = (unit(random) - 0.5) * 0.02, noise = unit(random) * 0.4;
        std::uint64_t line = first;
        for (std::size_t k = 0; k < n; ++k) {
            line += skips && unit(random) < 0.3 ? 1 + static_cast<std::uint64_t>(unit(random) * 40) : 1;
            const double t = static_cast<double>(line - first);
            // the recorder's floats
            w.x.push_back(static_cast<float>(base + speed * t + turn * t * t + noise * (unit(random) - 0.5)));
            w.y.push_back(static_cast<float>(base / 3 - speed * t / 2 + noise * (unit(random) - 0.5)));
            w.z.push_back(static_cast<float>(30 + turn * t + noise * (unit(random) - 0.5)));
            w.line.push_back(line);
        }
        const bool expected = eachOnMotion(w, within);
        ASSERT_EQ(wholeWindow(test, w, within), expected) << "round " << round << ", " << n << " records, middle " << w.middle;
        (expected ? on : off) += 1;
    }
    // both answers met often, so that a test always answering one way fails
    EXPECT_GT(on, 3000);
    EXPECT_GT(off, 3000);
}

// Windows at the limit, and the weights' cache met with lines that keep or change their spacing.
TEST_P(MotionWindowSteps, AgreesAtTheLimitAndAsTheSpacingChanges) {
    struct Case {
        const char* name;
        std::uint64_t firstLine, spacing;
        std::size_t n, middle, off;  // the record moved off the motion (x), by `by`
        double by;
        bool on;
    };
    const double below = std::nextafter(within, 0.0);
    const Case cases[] = {
        {"on it", 1, 1, 33, 16, 5, 0, true},
        {"just within", 100, 1, 33, 16, 7, below, true},
        {"at the limit is off", 100, 1, 33, 16, 7, within, false},
        {"the last of a step", 200, 1, 33, 16, 31, within, false},
        {"in the two after the last four", 200, 1, 31, 15, 29, within, false},
        {"same spacing, other lines", 5000000, 1, 33, 16, 7, within, false},
        {"lines skipped", 5000000, 7, 33, 16, 20, below, true},
        {"lines skipped, off", 5000000, 7, 33, 16, 20, within, false},
        {"a short window", 9, 1, 3, 1, 1, 0, true},
        {"an even count", 9, 1, 4, 1, 2, -within, false},
        {"the middle near the start", 9, 1, 20, 1, 10, below, true},
        {"lines beyond what doubles count exactly", std::uint64_t{1} << 53, 1, 33, 16, 3, 0, true},
        {"and back", 42, 1, 33, 16, 3, within, false},
    };
    MotionWindow test(GetParam());
    for (const Case& c : cases) {
        Window w;
        w.middle = c.middle;
        for (std::size_t k = 0; k < c.n; ++k) {
            // at rest at the origin, so that the motion's figures are exact: only `by` decides
            w.x.push_back(k == c.off ? c.by : 0), w.y.push_back(0), w.z.push_back(0);
            w.line.push_back(c.firstLine + k * c.spacing);
        }
        EXPECT_EQ(eachOnMotion(w, within), c.on) << c.name;
        EXPECT_EQ(wholeWindow(test, w, within), c.on) << c.name;
    }
}

}  // namespace
