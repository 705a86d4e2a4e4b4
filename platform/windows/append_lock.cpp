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
// A lock held still (the file not growing) is waited for about a frame, then tried once a
// tick, so that a holder stalled for minutes costs each tick one try; one seen changing
// hands (the file grew meanwhile) is waited for up to a few frames, and again the next tick,
// as on a busy machine a game that holds it, or Wine's server, may wait that long for a core.
constexpr double stillWaitSeconds = 0.015;  // about a frame at 60 fps
constexpr double changingHandsWaitSeconds = 0.1;
constexpr int quickTries = 16;  // before the wait sleeps between tries, sparing the other games' calls

// The file's size when a wait that saw it never grow ran out, or -1. While the file stays
// that size, the same holder still has the lock.
std::int64_t sizeWhenHeldStill = -1;

OVERLAPPED lockRange() {
    OVERLAPPED range{};
    range.OffsetHigh = lockOffsetHigh;
    return range;
}

// 1: locked; 0: another holds it; -1: any other failure.
int tryLock(HANDLE file) {
    OVERLAPPED range = lockRange();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) return 1;
    return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

std::int64_t sizeOf(HANDLE file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

double secondsSince(const LARGE_INTEGER& from) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

bool lockAppends(FileHandle handle) {
    const HANDLE file = handleOf(handle);
    int locked = tryLock(file);
    if (locked == 0) {
        std::int64_t size = sizeOf(file);
        if (sizeWhenHeldStill >= 0 && size == sizeWhenHeldStill) return false;
        bool changingHands = sizeWhenHeldStill >= 0;  // it has grown since the last wait ran out
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        for (int tries = 1; locked == 0; ++tries) {
            if (tries < quickTries)
                SwitchToThread();
            else
                Sleep(1);
            if ((locked = tryLock(file)) != 0) break;
            const std::int64_t now = sizeOf(file);
            changingHands |= now != size;
            size = now;
            if (secondsSince(start) > (changingHands ? changingHandsWaitSeconds : stillWaitSeconds)) {
                sizeWhenHeldStill = changingHands ? -1 : size;
                return false;
            }
        }
    }
    if (locked == 1) sizeWhenHeldStill = -1;
    return locked == 1;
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

