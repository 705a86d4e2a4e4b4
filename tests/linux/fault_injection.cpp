/*
 * Replaces the process's write, writev and fclose with versions that fail on a countdown and
 * otherwise do the real work. Arming sets a count and an errno; write and writev share one count,
 * and fclose has its own. A count that has struck rests at 0, so one arming fails one call.
 */
#include "tests/linux/fault_injection.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
int writesLeft = 0;  // 0: disarmed; otherwise the countdown to the failing call
int writeError = 0;
int closesLeft = 0;
int closeError = 0;

// From 2, the first call leaves 1 and passes, and the second reaches 0 and strikes.
bool strikes(int& left) {
    return left > 0 && --left == 0;
}
}  // namespace

void failNthWrite(int n, int error) {
    writesLeft = n;
    writeError = error;
}

void failNthClose(int n, int error) {
    closesLeft = n;
    closeError = error;
}

void clearInjectedFaults() {
    writesLeft = closesLeft = 0;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (strikes(writesLeft)) {
        errno = writeError;
        return -1;
    }
    return syscall(SYS_write, fd, data, size);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (strikes(writesLeft)) {
        errno = writeError;
        return -1;
    }
    return syscall(SYS_writev, fd, parts, count);
}

// The stream closes through fclose, whose own close(2) is out of reach: fail it here.
extern "C" int fclose(FILE* stream) {
    static auto realFclose = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fclose"));
    // The real close runs first, so the stream is released even when failure is reported.
    const int result = realFclose(stream);
    if (strikes(closesLeft)) {
        errno = closeError;
        return EOF;
    }
    return result;
}
