// A bounded queue without the heap, for the walk's windows of records and steps.
#pragma once

#include <array>
#include <cstddef>

// A queue of at most N values, without the heap. N is a power of two, so that the
// index wraps with a mask.
template <typename T, std::size_t N>
class Ring {
    static_assert((N & (N - 1)) == 0, "a power of two");

public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return items_[(first_ + i) & (N - 1)]; }
    T& front() { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& item) {
        items_[(first_ + size_) & (N - 1)] = item;
        ++size_;
    }
    void pop_front() {
        first_ = (first_ + 1) & (N - 1);
        --size_;
    }
    template <typename Visit>
    void forEach(Visit visit) {
        for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
    }

private:
    std::array<T, N> items_{};
    std::size_t first_ = 0, size_ = 0;
};
