// Batches handed from one thread to another in order, a few at most waiting, so that memory
// stays bounded however far the giver could run ahead. Either side may stop the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

template <typename Batch>  // with clear()
class HandOff {
public:
    // The giver's: the batch handed over and a cleared one left in its place; false once stopped.
    bool hand(Batch& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || ready_.size() < batchesAhead; });
        if (stopped_) return false;
        ready_.push_back(std::move(batch));
        batch = Batch{};
        if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
        return true;
    }
    // The giver's, once it has handed over all it will.
    void close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The taker's: the next batch, or false once the giver has closed and all are taken (or stopped).
    bool take(Batch& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !ready_.empty() || closed_; });
        if (stopped_ || ready_.empty()) return false;
        batch = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return true;
    }
    // The taker's: a batch done with, cleared for the giver to fill again.
    void giveBack(Batch& batch) {
        batch.clear();
        const std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    // Either side's: the other stops at its next hand or take.
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    static constexpr std::size_t batchesAhead = 4;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> ready_;
    std::vector<Batch> spare_;
    bool stopped_ = false, closed_ = false;
};
