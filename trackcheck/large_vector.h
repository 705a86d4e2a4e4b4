// Vectors that grow to many megabytes (a long segment's cells and route): each new block is
// asked for huge pages before it is filled, so that filling it costs few page faults.
#pragma once

#include <cstddef>
#include <vector>

#include "trackcheck/system.h"

// Moves v into a block of room for `capacity` elements, advised as huge pages.
template <typename T>
void regrow(std::vector<T>& v, std::size_t capacity) {
    std::vector<T> bigger;
    bigger.reserve(capacity);
    adviseHugePages(bigger.data(), capacity * sizeof(T));
    bigger.insert(bigger.end(), v.begin(), v.end());
    v.swap(bigger);
}

// Before a push_back: a full vector past a megabyte doubles, as it would, but into huge pages.
template <typename T>
void roomForOneMore(std::vector<T>& v) {
    constexpr std::size_t largeBlock = std::size_t{1} << 20;
    if (v.size() == v.capacity() && v.size() * sizeof(T) >= largeBlock) regrow(v, 2 * v.size());
}
