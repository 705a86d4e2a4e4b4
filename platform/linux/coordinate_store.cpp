// The coordinate file's calls on POSIX descriptors. O_APPEND makes each write land
// whole at the end, so appends need no lock between processes.
#include "platform/coordinate_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A call interrupted by a signal before it did anything is made again.
template <typename Call>
auto retryInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

FileHandle openForAppend(const char* name) {
    const int fd = retryInterrupted([&] { return open(name, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666); });
    return fd < 0 ? noFile : fd;
}

bool lockAppends(FileHandle) {
    return true;
}

void unlockAppends(FileHandle) {}

bool cutAppendBack(const char*, std::int64_t) {
    // With no lock another process may have appended after the cut line: the next record
    // starts on a new line instead.
    return false;
}

std::int64_t fileSize(FileHandle file) {
    // A FIFO or socket has no size: its reads and writes could block. pread on one fails
    // at once, so every record on one comes here and is refused.
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return -1;
    return status.st_size;
}

std::int64_t readAt(FileHandle file, char* buffer, std::size_t count, std::int64_t offset) {
    return retryInterrupted([&] { return pread(static_cast<int>(file), buffer, count, offset); });
}

bool appendAll(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retryInterrupted([&] { return write(static_cast<int>(file), data, size); });
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool closeFile(FileHandle file) {
    // After close fails the descriptor is gone all the same; trying again could close another.
    return close(static_cast<int>(file)) == 0;
}
