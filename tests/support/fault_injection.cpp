// write and close interposed, failing the Nth call with a chosen errno.
#include "tests/support/fault_injection.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {
int writesLeft = 0;  // 0: disarmed; otherwise the countdown to the failing call
int writeError = 0;
int closesLeft = 0;
int closeError = 0;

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

extern "C" int close(int fd) {
    if (strikes(closesLeft)) {
        syscall(SYS_close, fd);  // the descriptor is gone either way, as after a failed close
        errno = closeError;
        return -1;
    }
    return static_cast<int>(syscall(SYS_close, fd));
}
