// Outputs written beside their target and renamed into place.
#include "trackcheck/output_file.h"

#include <cerrno>
#include <cstring>

#include "trackcheck/system.h"

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!temporary_.empty()) removeFile(temporary_);
}

bool OutputFile::fail(const char* what) {
    error_ = "cannot " + std::string(what) + " " + target_ + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::open() {
    const PathKind kind = pathKind(target_);
    if (kind == PathKind::directory) {
        errno = EISDIR;
        return fail("write");
    }
    if (kind == PathKind::other) {
        stream_ = openFile(target_, "wb");
        return stream_ != nullptr || fail("write");
    }
    const std::size_t slash = target_.find_last_of(pathSeparators);
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    for (int attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
        temporary_ = folder + "." + name + "." + std::to_string(currentProcessId()) + "-" + std::to_string(attempt) + ".part";
        stream_ = createNewFile(temporary_);
        if (stream_ == nullptr && errno != EEXIST) break;
    }
    if (stream_ == nullptr) {
        temporary_.clear();
        return fail("write");
    }
    return true;
}

bool OutputFile::close() {
    if (stream_ == nullptr) return true;
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int writeError = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        errno = written ? errno : writeError;
        return fail("write");
    }
    return true;
}

bool OutputFile::commit() {
    if (!close()) return false;
    if (temporary_.empty()) return true;
    if (!replaceFile(temporary_, target_)) return fail("write");
    temporary_.clear();
    return true;
}
