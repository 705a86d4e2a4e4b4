// Vectors that grow to many megabytes (a long segment's cells and route): their new blocks are
// asked for huge pages before they are filled, so that filling them costs few page faults.
#pragma once

#include <cstddef>
#include <vector>

#include "trackcheck/system.h"

// Moves v into a block of room for `capacity` elements, the first `advised` of them asked for
// huge pages (a huge page is held whole once touched, so only room sure to be filled is).
template <typename T>
void regrow(std::vector<T>& v, std::size_t capacity, std::size_t advised) {
    std::vector<T> bigger;
    bigger.reserve(capacity);
    adviseHugePages(bigger.data(), advised * sizeof(T));
    bigger.insert(bigger.end(), v.begin(), v.end());
    v.swap(bigger);
}

// Before a push_back: a full vector past a megabyte doubles, as it would, the half its elements
// are copied into in huge pages.
template <typename T>
void roomForOneMore(std::vector<T>& v) {
    constexpr std::size_t largeBlock = std::size_t{1} << 20;
    if (v.size() == v.capacity() && v.size() * sizeof(T) >= largeBlock) regrow(v, 2 * v.size(), v.size());
}
