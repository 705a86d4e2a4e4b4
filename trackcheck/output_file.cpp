// Outputs written beside their target and renamed into place.
#include "trackcheck/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

constexpr std::size_t longestName = 255;  // bytes on Linux file systems; UTF-16 units, never more, on Windows

}  // namespace

OutputFile::~OutputFile() {
    if (stream_ != nullptr && !isStandardOutput(target_)) std::fclose(stream_);
    if (!temporary_.empty()) {
        removeFile(temporary_);
        keepOnInterrupt(temporary_);
    }
}

bool OutputFile::fail(const char* what) {
    error_ = "cannot " + std::string(what) + " " + escapeControls(target_) + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::open() {
    if (isStandardOutput(target_)) return (stream_ = binaryStandardOutput()) != nullptr;
    written_ = linkTarget(target_);  // a symbolic link is written through and stays a link
    const PathKind kind = pathKind(written_);
    if (kind == PathKind::directory) {
        errno = EISDIR;
        return fail("write");
    }
    if (kind == PathKind::other) {
        stream_ = openDevice(written_);
        if (stream_ == nullptr && errno == ENXIO) {
            error_ = "cannot write " + escapeControls(target_) + ": it is a FIFO that no program is reading";
            return false;
        }
        return stream_ != nullptr || fail("write");
    }
    const auto [folder, name] = splitPath(written_);
    for (int attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
        const std::string suffix = "." + std::to_string(currentProcessId()) + "-" + std::to_string(attempt) + ".part";
        // The process and the attempt make it unique; of a long name only the start is kept,
        // cut between characters, so that it is no longer than any name a folder takes.
        std::size_t kept = std::min(name.size(), longestName - 1 - suffix.size());
        while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
        temporary_ = folder + "." + name.substr(0, kept) + suffix;
        // Named for removal before it exists, so that no interrupt can come between the two.
        removeOnInterrupt(temporary_);
        stream_ = createNewFile(temporary_);
        if (stream_ == nullptr) {
            const int error = errno;
            keepOnInterrupt(temporary_);  // not ours: another's file, or none made
            errno = error;
        }
        if (stream_ == nullptr && errno != EEXIST) break;
    }
    if (stream_ == nullptr) {
        temporary_.clear();
        return fail("write");
    }
    if (kind == PathKind::regularFile) copyPermissions(written_, stream_);
    return true;
}

bool OutputFile::close() {
    if (stream_ == nullptr) return true;
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int writeError = errno;
    const bool closed = isStandardOutput(target_) || std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        errno = written ? errno : writeError;
        return fail("write");
    }
    return true;
}

bool OutputFile::replaceable() { return temporary_.empty() || canReplace(written_) || fail("write"); }

bool OutputFile::commit() {
    if (!close()) return false;
    if (temporary_.empty()) return true;
    if (!replaceFile(temporary_, written_)) return fail("write");
    keepOnInterrupt(temporary_);
    temporary_.clear();
    return true;
}

bool OutputFile::commitTogether(std::vector<std::unique_ptr<OutputFile>>& files, std::string& error) {
    std::vector<FileMove> moves;
    std::vector<OutputFile*> moved;  // the file of each move
    for (auto& file : files) {
        if (!file->close()) return error = file->error(), false;
        if (file->temporary_.empty()) continue;
        moves.push_back({file->temporary_, file->written_});
        moved.push_back(file.get());
    }
    std::size_t failedAt = moves.size();
    const bool all = replaceFiles(moves, failedAt);
    for (std::size_t i = 0; i < failedAt; ++i) moved[i]->temporary_.clear();
    if (!all) moved[failedAt]->fail("write");
    return all || (error = moved[failedAt]->error(), false);
}
