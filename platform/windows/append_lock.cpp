// The lock between processes around each append. Wine and Proton turn an append into
// "ask the size, write there", so two games' appends must be kept apart.
#include <windows.h>

#include "platform/coordinate_store.h"

namespace {

HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// One byte far past any real end of the file: a lock there holds off other appenders
// and never a reader of the records.
constexpr DWORD lockOffsetHigh = 0x40000000;
constexpr double lockWaitSeconds = 0.015;  // about a frame at 60 fps

OVERLAPPED lockRange() {
    OVERLAPPED range{};
    range.OffsetHigh = lockOffsetHigh;
    return range;
}

}  // namespace

bool lockAppends(FileHandle file) {
    LARGE_INTEGER start, now, frequency;
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
    for (;;) {
        OVERLAPPED range = lockRange();
        if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        QueryPerformanceCounter(&now);
        if (static_cast<double>(now.QuadPart - start.QuadPart) > lockWaitSeconds * static_cast<double>(frequency.QuadPart))
            return false;
        Sleep(0);
    }
}

void unlockAppends(FileHandle file) {
    // Released before the close: Windows may free a closed handle's lock only later.
    OVERLAPPED range = lockRange();
    UnlockFileEx(handleOf(file), 0, 1, 0, &range);
}

