// The reading thread: it reads the file into a few reused blocks, splits them into lines and
// hands the lines over in batches bounded by lines and by bytes, so that memory stays bounded
// whatever the file holds, and it stops as soon as the caller does.
#include "trackcheck/line_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// About a megabyte all told: three blocks and the batches.
constexpr std::size_t blockBytes = std::size_t{128} << 10;  // read at a time
constexpr std::size_t blocks = 3;                          // reused in turn: the one being read and two read
constexpr std::size_t pieceBytes = 1024;                   // given to the splitter at a time
constexpr std::size_t batchLines = 2048, batchBytes = 32 * 1024;
constexpr std::size_t batchesAhead = 4;

// Lines from one block; a line's text lies in that block or, where it did not (a line across
// two blocks, or the file's first bytes), in a copy of its own.
struct Batch {
    std::size_t block = 0;
    std::vector<RawLine> lines;
    std::deque<std::string> copies;  // a deque, so that the texts stay where they are as it grows
};

class Reader : public LineSink {
public:
    Reader(std::FILE* file, std::uint64_t byteLimit) : file_(file), byteLimit_(byteLimit) {}

    // On the reading thread.
    void run() {
        try {
            read();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // On the calling thread: the next batch, or false once the reading is over.
    bool take(Batch& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) return false;
        batch = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return true;
    }

    void giveBack(Batch& batch) {
        batch.lines.clear();
        batch.copies.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        --users_[batch.block];
        spare_.push_back(std::move(batch));
        changed_.notify_all();
    }

    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    // After the thread has ended.
    std::exception_ptr failure() const { return failure_; }
    int readError() const { return readError_; }
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    void line(const RawLine& line) override {
        batch_.lines.push_back(line);
        const char* const from = block_->data();
        if (!line.text.empty() && (line.text.data() < from || line.text.data() >= from + blockBytes)) {
            batch_.copies.emplace_back(line.text);
            batch_.lines.back().text = batch_.copies.back();
        }
    }

    void read() {
        LineSplitter splitter(*this);
        for (std::size_t next = 0;; ++next) {
            if (!startBatch(next % blocks)) return;
            if (bytesRead_ >= byteLimit_) break;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, byteLimit_ - bytesRead_));
            const std::size_t got = std::fread(block_->data(), 1, want, file_);
            bytesRead_ += got;
            std::size_t batchStart = 0;
            // A file the splitter stopped at (UTF-16) is still read to its end, so that it is
            // not taken for one that shrank while it was read.
            for (std::size_t at = 0; at < got && !splitter.stopped(); at += pieceBytes) {
                splitter.feed(block_->data() + at, std::min(pieceBytes, got - at));
                if (batch_.lines.size() >= batchLines || at + pieceBytes - batchStart >= batchBytes) {
                    if (!handOver() || !startBatch(batch_.block)) return;
                    batchStart = at + pieceBytes;
                }
            }
            if (got < want) {
                if (std::ferror(file_)) {
                    readError_ = errno;
                    handOver();
                    return;
                }
                break;
            }
            if (!handOver()) return;
        }
        splitter.finish();
        handOver();
    }

    // A batch from the spare ones, its lines to lie in that block; false once stopped.
    bool startBatch(std::size_t block) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A block is read into again only once the lines in it are walked.
        changed_.wait(lock, [&] { return stopping_ || block == batch_.block || users_[block] == 0; });
        if (stopping_) return false;
        if (!spare_.empty()) {
            batch_ = std::move(spare_.front());
            spare_.pop_front();
        }
        batch_.block = block;
        ++users_[block];
        if (blocks_[block].empty()) blocks_[block].resize(blockBytes);
        block_ = &blocks_[block];
        return true;
    }

    bool handOver() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || ready_.size() < batchesAhead; });
        if (stopping_) return false;
        ready_.push_back(std::move(batch_));
        batch_ = Batch{};
        batch_.block = ready_.back().block;
        changed_.notify_all();
        return true;
    }

    std::FILE* const file_;
    const std::uint64_t byteLimit_;
    std::array<std::vector<char>, blocks> blocks_;
    std::vector<char>* block_ = nullptr;
    Batch batch_;  // being filled, on the reading thread
    std::uint64_t bytesRead_ = 0;
    int readError_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> ready_, spare_;
    std::array<std::size_t, blocks> users_{};  // batches not yet walked, of each block
    bool stopping_ = false, done_ = false;
    std::exception_ptr failure_;
};


// Where no thread can be had: the same lines, read and split on the calling thread.
bool readHere(std::FILE* file, std::uint64_t byteLimit, LineSink& sink, std::uint64_t& bytesRead) {
    LineSplitter splitter(sink);
    std::vector<char> block(blockBytes);
    bytesRead = 0;
    while (bytesRead < byteLimit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, byteLimit - bytesRead));
        const std::size_t got = std::fread(block.data(), 1, want, file);
        bytesRead += got;
        if (!splitter.stopped()) splitter.feed(block.data(), got);  // a UTF-16 file is still read to its end
        if (got < want) {
            if (std::ferror(file)) return false;  // errno holds the reason
            break;
        }
    }
    splitter.finish();
    return true;
}

}  // namespace

bool readLines(std::FILE* file, std::uint64_t byteLimit, LineSink& sink, std::uint64_t& bytesRead) {
    Reader reader(file, byteLimit);
    std::thread thread;
    try {
        thread = std::thread([&] { reader.run(); });
    } catch (const std::system_error&) {
        return readHere(file, byteLimit, sink, bytesRead);
    }
    // However the walk ends, the reading thread is stopped and waited for.
    struct Join {
        Reader& reader;
        std::thread& thread;
        ~Join() {
            reader.stop();
            thread.join();
        }
    };
    {
        Join join{reader, thread};
        Batch batch;
        while (reader.take(batch)) {
            for (const RawLine& line : batch.lines) sink.line(line);
            reader.giveBack(batch);
        }
    }
    if (reader.failure()) std::rethrow_exception(reader.failure());
    bytesRead = reader.bytesRead();
    if (reader.readError() != 0) {
        errno = reader.readError();
        return false;
    }
    return true;
}
