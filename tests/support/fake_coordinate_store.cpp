// The coordinate file's calls in memory, counted, failing where a table says.
#include "tests/support/fake_coordinate_store.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/coordinate_store.h"

namespace {

std::string file;
bool exists = false;
// Counts run from the last storeReset or storeArm, and failed calls count too.
std::map<StoreCall, int> calls;
std::vector<StoreFault> armed;
std::vector<std::string> appends;
bool locked = false;
int misuses = 0;
constexpr FileHandle theHandle = 3;

// Counts the call; true with the fault's result when this is the call it names.
bool faulted(StoreCall call, std::int64_t& result) {
    // Counting comes before the search, so the first call is number 1. When no fault matches,
    // result stays unset, and callers may read it only on true.
    const int nth = ++calls[call];
    for (const StoreFault& fault : armed)
        if (fault.call == call && fault.failOnNth == nth) {
            result = fault.result;
            return true;
        }
    return false;
}

}  // namespace

void storeReset() {
    file.clear();
    exists = false;
    calls.clear();
    armed.clear();
    appends.clear();
    locked = false;
    misuses = 0;
}

void storeArm(const std::vector<StoreFault>& faults) {
    armed = faults;
    // Restarting the counts makes failOnNth count from the arming, whatever calls came before.
    calls.clear();
}

int storeCalls(StoreCall call) {
    return calls[call];
}

std::string& storeFile() {
    // Asking for the contents also makes the file exist, even if the caller only reads them.
    exists = true;
    return file;
}

bool storeFileExists() {
    return exists;
}

int storeMisuses() {
    return misuses;
}

const std::vector<std::string>& storeAppends() {
    return appends;
}

FileHandle openForAppend(const char*) {
    std::int64_t result;
    if (faulted(StoreCall::open, result)) return noFile;
    exists = true;
    return theHandle;
}

bool lockAppends(FileHandle) {
    std::int64_t result;
    if (faulted(StoreCall::lock, result)) return false;
    locked = true;
    return true;
}

void unlockAppends(FileHandle) {
    std::int64_t result;
    // An armed fault changes nothing here: the call is counted and the lock is released
    // regardless.
    faulted(StoreCall::unlock, result);
    locked = false;
}

bool cutAppendBack(const char*, std::int64_t size) {
    std::int64_t result;
    if (!locked) ++misuses;
    // The fault check stands first so that a refused size is still counted as a call. Sizes beyond
    // the end are refused, so the resize can only shorten the file.
    if (faulted(StoreCall::cutBack, result) || size < 0 || static_cast<std::size_t>(size) > file.size()) return false;
    file.resize(static_cast<std::size_t>(size));
    return true;
}

std::int64_t fileSize(FileHandle) {
    std::int64_t result;
    if (faulted(StoreCall::size, result)) return result;
    return static_cast<std::int64_t>(file.size());
}

std::int64_t readAt(FileHandle, char* buffer, std::size_t count, std::int64_t offset) {
    std::int64_t result;
    if (faulted(StoreCall::read, result)) return result;
    // Reading at or past the end gives 0 bytes, and returning here keeps the subtraction below
    // from wrapping around.
    if (offset < 0 || static_cast<std::size_t>(offset) >= file.size()) return 0;
    const std::size_t got = std::min(count, file.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, file.data() + offset, got);
    return static_cast<std::int64_t>(got);
}

bool appendAll(FileHandle, const char* data, std::size_t size) {
    std::int64_t result;
    if (faulted(StoreCall::append, result)) {
        // The fault's result is how many bytes land before the failure: 7 leaves the record's
        // first seven, 0 or a negative none, and more than size is capped. Torn writes stay out of
        // appends, which lists whole ones only.
        file.append(data, std::min(size, static_cast<std::size_t>(std::max<std::int64_t>(result, 0))));
        return false;
    }
    appends.emplace_back(data, size);
    file.append(data, size);
    return true;
}

bool closeFile(FileHandle) {
    std::int64_t result;
    if (locked) ++misuses;
    return !faulted(StoreCall::close, result);
}
