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

// Set when a wait ran out: another program holds the lock for long, so each tick tries
// it once and waits again only once it has been had, instead of losing a frame a tick.
bool lockWaitRanOut = false;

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
        if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
            lockWaitRanOut = false;
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || lockWaitRanOut) return false;
        QueryPerformanceCounter(&now);
        if (static_cast<double>(now.QuadPart - start.QuadPart) > lockWaitSeconds * static_cast<double>(frequency.QuadPart)) {
            lockWaitRanOut = true;
            return false;
        }
        Sleep(0);
    }
}

bool cutAppendBack(const char* name, std::int64_t size) {
    // The append handle cannot move the end of the file, so a handle of its own does it, while
    // the lock keeps every other game's appends off the file.
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = size;
    const bool cut = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && cut;
}

void unlockAppends(FileHandle file) {
    // Released before the close: Windows may free a closed handle's lock only later.
    OVERLAPPED range = lockRange();
    UnlockFileEx(handleOf(file), 0, 1, 0, &range);
}

