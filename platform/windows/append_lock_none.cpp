// No lock between processes: only for the benchmark that measures what the lock costs.
#include "platform/coordinate_store.h"

bool lockAppends(FileHandle) {
    return true;
}

void unlockAppends(FileHandle) {}

bool cutAppendBack(const char*, std::int64_t) {
    return false;
}
