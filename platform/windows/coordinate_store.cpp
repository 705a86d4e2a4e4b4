// The coordinate file's calls on Windows handles; the lock between processes is in
// append_lock.cpp.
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
    // A pipe (a FIFO seen through Wine) never comes here: the lock refuses its handle first,
    // at once (LockFileEx fails on a pipe), though Wine would give it a size of 0.
    LARGE_INTEGER size;
    return GetFileSizeEx(handleOf(file), &size) ? size.QuadPart : -1;
}

std::int64_t readAt(FileHandle file, char* buffer, std::size_t count, std::int64_t offset) {
    // A seek and a plain read: given an OVERLAPPED, Wine makes one more server request.
    // The seek leaves the appends alone, which go to the end without FILE_WRITE_DATA.
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN)) return -1;
    DWORD got = 0;
    return ReadFile(handleOf(file), buffer, static_cast<DWORD>(count), &got, nullptr) ? got : -1;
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
