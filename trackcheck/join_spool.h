// The join's scratch file: the segments' points one after another, read back in blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "trackcheck/join.h"
#include "trackcheck/system.h"

// The segments' points, one after another, in a scratch file of its own that goes with the run.
struct TrackJoiner::Spool {
    std::FILE* file = createScratchFile();
    std::uint64_t written = 0;
    std::FILE* in = nullptr;  // the same file, once written
    ~Spool() {
        if (file != nullptr) std::fclose(file);
    }
    void add(const Stored& p) {
        if (file != nullptr && std::fwrite(&p, sizeof p, 1, file) == 1) ++written;
    }
    bool readBack() {
        if (file == nullptr || std::fflush(file) != 0 || std::ferror(file)) return false;
        in = file;
        return true;
    }
    int seek(std::uint64_t offset) {
#ifdef _WIN32
        return _fseeki64(in, static_cast<long long>(offset), SEEK_SET);
#else
        return fseeko(in, static_cast<off_t>(offset), SEEK_SET);
#endif
    }
    // Points first to first + count, forwards or backwards, read a block at a time.
    template <typename Visit>
    bool read(std::uint64_t first, std::uint64_t count, bool backwards, const Visit& visit) {
        constexpr std::uint64_t block = 4096;
        std::vector<Stored> buffer(block);
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t n = std::min(block, count - done);
            const std::uint64_t from = backwards ? first + count - done - n : first + done;
            if (seek(from * sizeof(Stored)) != 0 ||
                std::fread(buffer.data(), sizeof(Stored), n, in) != n)
                return false;
            for (std::uint64_t i = 0; i < n; ++i) visit(buffer[backwards ? n - 1 - i : i]);
            done += n;
        }
        return true;
    }
};
