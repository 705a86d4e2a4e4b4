// The formatter against the exact expansion on tens of millions of floats, spread
// over the machine's cores. Labelled "long".
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/exact_reference.h"

namespace {

// Splits [0, count) over the machine's cores; check returns false at a disagreement.
template <typename Check>
std::uint64_t sweep(std::uint64_t count, Check check, std::atomic<std::uint64_t>& failures) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::uint64_t i = t; i < count; i += threads)
                if (!check(i)) failures.fetch_add(1);
        });
    for (std::thread& worker : workers) worker.join();
    return count;
}

bool agrees(float value) {
    char text[maxCoordinateLength];
    const std::size_t length = formatCoordinate(value, text);
    return std::string_view(text, length) == exactReference(value);
}

TEST(FormatSweep, EveryTieBelow65536AndTenMillionFloatsAcrossTheRangeAgreeWithTheExactExpansion) {
    std::atomic<std::uint64_t> failures{0};
    // Every float of magnitude below 65536 that lies exactly on a tie at the seventh decimal: k/128, k odd.
    const std::uint64_t ties = sweep(65536ull * 64, [](std::uint64_t i) {
        const float tie = static_cast<float>(2 * i + 1) / 128.0f;
        return agrees(tie) && agrees(-tie);
    }, failures);
    // Ten million floats spread evenly over all 2^32 bit patterns: subnormals, the largest, NaNs and all.
    constexpr std::uint64_t spread = 10000019;
    sweep(spread, [](std::uint64_t i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(i * 429u + (i >> 3));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return agrees(value);
    }, failures);
    // The neighbourhood of each power of ten up to 10^7 and of values that carry into a new digit.
    const float anchors[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 0.5f, 9.9999995f, 99.9999995f};
    sweep(sizeof anchors / sizeof anchors[0] * 2001, [&](std::uint64_t i) {
        float value = anchors[i / 2001];
        const int steps = static_cast<int>(i % 2001) - 1000;
        for (int s = 0; s < std::abs(steps); ++s) value = std::nextafter(value, steps < 0 ? 0.0f : FLT_MAX);
        return agrees(value) && agrees(-value);
    }, failures);
    EXPECT_EQ(failures.load(), 0u);
    std::printf("checked %llu ties (both signs) and %llu other floats\n", static_cast<unsigned long long>(ties * 2),
                static_cast<unsigned long long>(spread + 11 * 2001 * 2));
}

}  // namespace
