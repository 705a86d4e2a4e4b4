#include "platform/coordinate_store.h"

#include <windows.h>

namespace {
HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}
}  // namespace

FileHandle openForAppend(const char* name) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, atomically.
    HANDLE file = CreateFileA(name, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? noFile : reinterpret_cast<FileHandle>(file);
}

std::int64_t fileSize(FileHandle file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(handleOf(file), &size) ? size.QuadPart : -1;
}

std::int64_t readAt(FileHandle file, char* buffer, std::size_t count, std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (ReadFile(handleOf(file), buffer, static_cast<DWORD>(count), &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool appendAll(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handleOf(file), data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool closeFile(FileHandle file) {
    return CloseHandle(handleOf(file)) != 0;
}
