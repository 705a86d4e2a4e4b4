// A test implementation of the coordinate file's calls (platform/coordinate_store.h):
// the file in memory, every call counted, and any call made to fail on its Nth use
// from a table of {call, fail on the Nth, result}. Linked in place of a platform's
// store, it lets a test reach every failure the seam can report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class StoreCall { open, lock, unlock, cutBack, size, read, append, close };

struct StoreFault {
    StoreCall call;
    int failOnNth;        // 1: the first such call after arming
    std::int64_t result;  // what that call then answers: for read, -1 or the bytes read; for append, the bytes
                          // written before it fails (a short write)
};

// An empty folder: no file, no counts, no faults.
void storeReset();
void storeArm(const std::vector<StoreFault>& faults);

// Calls of that kind since the reset.
int storeCalls(StoreCall call);

// The file's bytes, as a reader of it would see them; another program can change them.
std::string& storeFile();
bool storeFileExists();

// Calls that the lock should have covered and did not: a close while it is held, a cut
// back while it is not.
int storeMisuses();

// Each append's bytes, in order: one entry per appendAll call.
const std::vector<std::string>& storeAppends();
