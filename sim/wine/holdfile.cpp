// holdfile PATH shared|exclusive|locked
// Opens PATH as another program would (shared: read and write sharing, like a
// viewer tailing the file; exclusive: no sharing, like a lock; locked: shared, and
// holding the byte that appending games lock, like a game stalled mid-append),
// prints "ready", and holds it until its standard input closes.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: holdfile PATH shared|exclusive|locked\n");
        return 2;
    }
    const bool exclusive = std::wcscmp(argv[2], L"exclusive") == 0;
    const bool locked = std::wcscmp(argv[2], L"locked") == 0;
    const DWORD sharing = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, locked ? sharing | FILE_SHARE_DELETE : sharing, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdfile: cannot open (error %lu)\n", GetLastError());
        return 1;
    }
    OVERLAPPED appendLock{};
    appendLock.OffsetHigh = 0x40000000;  // the recorder's lock byte, far past any real end
    if (locked && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &appendLock)) {
        std::fprintf(stderr, "holdfile: cannot lock (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    CloseHandle(file);
    return 0;
}
